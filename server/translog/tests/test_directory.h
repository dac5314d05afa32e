#pragma once
#include <functional>
#include <string>

namespace bx::test {

// Reads a whole file; empty when it does not exist.
std::string ReadFile(const std::string& name);
bool Exists(const std::string& name);
// Removes what earlier tests left in the directory, except the FIFO.
void ClearDirectory();
// Polls until check() holds or the limit passes.
bool WaitFor(const std::function<bool()>& check, int limitMs = 10000);

}  // namespace bx::test

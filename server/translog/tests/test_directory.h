#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "server/translog/translog_internal.h"

namespace bx::test {

// Reads a whole file; empty when it does not exist.
std::string ReadFile(const std::string& name);
bool Exists(const std::string& name);
// Removes what earlier tests left in the directory, except the FIFO.
void ClearDirectory();
// Polls until check() holds or the limit passes.
bool WaitFor(const std::function<bool()>& check, int limitMs = 10000);

// Contexts made through NewContext are switched off and discarded after each test.
class LogContexts : public ::testing::Test {
protected:
    void TearDown() override {
        for (LogContextPtr& context : contexts_) {
            StartTransactionLogging(context, "", 0);
            DiscardLogContext(context);
        }
        SetCommitIntervalForTesting(0);
    }
    LogContextPtr NewContext() {
        contexts_.push_back(CreateLogContext());
        return contexts_.back();
    }
    std::vector<LogContextPtr> contexts_;
};

}  // namespace bx::test

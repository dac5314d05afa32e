#pragma once
// The store's words for the user (a damaged file moved aside, how a
// connection failed) come from the caller: the program hands in its
// language lookup, and without one the English text is used, with "%a" and
// "%b" replaced by the arguments.
#include <functional>
#include <string>
#include <string_view>

namespace bx::setup {

using StoreTextSource = std::function<std::string(std::string_view key, std::string_view english,
                                                  std::string_view a, std::string_view b)>;
// Set once at start-up, before any other thread uses the store.
void SetStoreTextSource(StoreTextSource source);
std::string StoreText(std::string_view key, std::string_view english, std::string_view a = {},
                      std::string_view b = {});
// The English text with "%a" and "%b" replaced.
std::string EnglishText(std::string_view english, std::string_view a = {}, std::string_view b = {});

}  // namespace bx::setup

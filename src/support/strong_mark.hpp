#pragma once

#include <string>
#include <string_view>

namespace quorvel::support {

// Every "強" and every "强" becomes "+", so a JMA class such as 6強 reads 6+;
// all other bytes are copied unchanged (invalid UTF-8 included).
std::string normalize_strong_mark(std::string_view text);

}  // namespace quorvel::support

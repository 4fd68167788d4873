#pragma once
// Reading of JMA EEW texts shared by the DMDATA telegram reader and the Wolfx reader.

#include <string>
#include <string_view>

namespace quorvel::dmdata {

// Every "強" and every "强" becomes "+", so a JMA class such as 6強 reads 6+;
// all other bytes are copied unchanged (invalid UTF-8 included).
std::string normalize_strong_mark(std::string_view text);

}  // namespace quorvel::dmdata

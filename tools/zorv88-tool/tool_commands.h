#pragma once
// Subcommands of zorv88-tool, callable from tests. Each returns the exit
// code: 0 success, 1 failure while working, 2 bad arguments.

#include <cstdio>
#include <string>
#include <vector>

namespace zorv::tool {

int RunParse(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
int RunEncode(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
int RunDetectBeats(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
int RunConfig(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
int RunUiText(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
int RunLinkCheck(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

}  // namespace zorv::tool

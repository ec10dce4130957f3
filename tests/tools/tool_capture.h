#pragma once
// Runs a zorv88-tool subcommand with its output and errors captured in memory.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace zorv::tool {

struct Result {
    int code;
    std::string out, err;
};

template <typename Fn>
Result Capture(Fn fn, const std::vector<std::string>& args) {
    char* outBuf = nullptr;
    char* errBuf = nullptr;
    std::size_t outLen = 0, errLen = 0;
    std::FILE* out = open_memstream(&outBuf, &outLen);
    std::FILE* err = open_memstream(&errBuf, &errLen);
    Result r;
    r.code = fn(args, out, err);
    std::fclose(out);
    std::fclose(err);
    r.out.assign(outBuf, outLen);
    r.err.assign(errBuf, errLen);
    std::free(outBuf);
    std::free(errBuf);
    return r;
}

}  // namespace zorv::tool

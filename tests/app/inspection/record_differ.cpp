// A text differ for the tests: appends its command line and the contents of every file its
// arguments name to the file named by the environment variable INSPECTION_DIFFER_RECORD, then
// renames that file's ".part" into place so that the reader never sees half a record.
#include <windows.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    char record[MAX_PATH] = {};
    if (GetEnvironmentVariableA("INSPECTION_DIFFER_RECORD", record, sizeof record) == 0) {
        return 1;
    }
    const std::string part = std::string(record) + ".part";
    FILE* out = std::fopen(part.c_str(), "wb");
    if (out == nullptr) {
        return 1;
    }
    std::fprintf(out, "%s\n", GetCommandLineA());
    for (int i = 1; i < argc; ++i) {
        FILE* in = std::fopen(argv[i], "rb");
        if (in == nullptr) {
            continue;
        }
        std::string text;
        char chunk[4096];
        std::size_t n = 0;
        while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) {
            text.append(chunk, n);
        }
        std::fclose(in);
        std::fprintf(out, "FILE %s %zu\n", argv[i], text.size());
        std::fwrite(text.data(), 1, text.size(), out);
        std::fprintf(out, "\n");
    }
    std::fclose(out);
    MoveFileExA(part.c_str(), record, MOVEFILE_REPLACE_EXISTING);
    return 0;
}

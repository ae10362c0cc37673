// A stand-in delivery program for the tests, its behaviour chosen by its
// first argument:
//   copy OUT WORD...          appends its input to OUT and "[WORD]..." as a line to OUT.args; exit 0
//   copy-but OUT ADDR CODE WORD...  as copy, but when some WORD is ADDR: reads its input, exit CODE
//   exit CODE                 reads its input, a line on standard error, exit CODE
//   flood                     reads its input, 200 lines (control characters in them) on both outputs, exit 1
//   hang                      ignores SIGTERM and sleeps for a minute
//   sleep                     sleeps for a minute
//   signal                    reads its input, then ends itself by SIGTERM
//   noread                    exit 0 without reading anything
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

std::string ReadInput()
{
    std::string input;
    char buffer[65536];
    for (ssize_t got; (got = ::read(0, buffer, sizeof buffer)) != 0;) {
        if (got < 0)
            std::exit(3);
        input.append(buffer, static_cast<std::size_t>(got));
    }
    return input;
}

int Copy(const std::string& out, int first, int argc, char** argv)
{
    const std::string input = ReadInput();
    std::string words;
    for (int i = first; i < argc; ++i)
        words += std::string("[") + argv[i] + "]";
    FILE* copy = std::fopen(out.c_str(), "ab");
    FILE* args = std::fopen((out + ".args").c_str(), "ab");
    if (!copy || !args)
        return 2;
    std::fwrite(input.data(), 1, input.size(), copy);
    std::fprintf(args, "%s\n", words.c_str());
    std::printf("delivered %zu bytes\n", input.size());
    return std::fclose(copy) == 0 && std::fclose(args) == 0 ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "copy" && argc > 2)
        return Copy(argv[2], 3, argc, argv);
    if (mode == "copy-but" && argc > 4) {
        for (int i = 5; i < argc; ++i)
            if (std::strcmp(argv[i], argv[3]) == 0) {
                ReadInput();
                return std::atoi(argv[4]);
            }
        return Copy(argv[2], 5, argc, argv);
    }
    if (mode == "exit" && argc > 2) {
        ReadInput();
        std::fprintf(stderr, "probe: no such user\n");
        return std::atoi(argv[2]);
    }
    if (mode == "flood") {
        ReadInput();
        for (int i = 0; i < 200; ++i)
            std::fprintf(i % 2 ? stderr : stdout, "line %d \033[31m%s\n", i, std::string(60, 'x').c_str());
        return 1;
    }
    if (mode == "hang") {
        std::signal(SIGTERM, SIG_IGN);
        ::sleep(60);
        return 0;
    }
    if (mode == "sleep") {
        ::sleep(60);
        return 0;
    }
    if (mode == "signal") {
        ReadInput();
        std::raise(SIGTERM);
        return 0;
    }
    if (mode == "noread")
        return 0;
    return 64;
}

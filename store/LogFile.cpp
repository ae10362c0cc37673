#include "store/LogFile.h"

#include "support/Language.h"
#include "support/host/FStream.h"
#include "support/host/Files.h"

#include <cstdio>

namespace fervane::store {
namespace {

TLogFailureReporter& Reporter()
{
    static TLogFailureReporter reporter;
    return reporter;
}

void Report()
{
    const std::string text = support::GetLangString(kCantCreateLogKey, kCantCreateLogText);
    if (Reporter())
        Reporter()(text);
    else
        std::fprintf(stderr, "%s\n", text.c_str());
}

}  // namespace

const std::array<std::string, 3>& LogHeader()
{
    static const std::array<std::string, 3> header = {
        std::string(66, '='),
        "Fervane Log file.",
        std::string(66, '='),
    };
    return header;
}

void SetLogFailureReporter(TLogFailureReporter reporter)
{
    Reporter() = std::move(reporter);
}

void OpenLogFile(std::unique_ptr<host::TFStream>& stream, const std::string& path, const std::string& title,
                 const host::TIoTable& io)
{
    if (stream)
        return;
    auto opened = std::make_unique<host::TFStream>(path, io);
    // A missing Log folder (removed while running) is made again first.
    host::ForceFolders(host::FolderOf(path));
    const int64_t size = opened->Size();
    if (size < 0) {
        Report();
        return;
    }
    if (size == 0) {
        std::string header;
        for (const std::string& line : LogHeader())
            header += line + "\r\n";
        header += title + "\r\n";
        // One write, so a reader never sees half a header.
        opened->Write(header);
    }
    // Every write goes to the end anyway; no descriptor is held until then.
    opened->Close();
    stream = std::move(opened);
}

}  // namespace fervane::store

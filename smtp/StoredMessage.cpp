#include "smtp/BlockFile.h"
#include "smtp/ContentEncoders.h"
#include "smtp/ContentLines.h"
#include "smtp/MessageComposer.h"
#include "smtp/MessageHeaders.h"

#include <memory>

namespace fervane::smtp {
namespace {

constexpr std::size_t kStoredBlock = 65536;

// A stored message file, one block a step. Until the empty line that ends the
// header block is found, the file is scanned so that the extra header lines
// can go in front of it. A CR at the end of a block is held back until the
// next block shows whether an LF follows.
class TStoredMessage final : public TContentSource {
public:
    TStoredMessage(TBlockFile& file, std::string fileName, std::vector<std::string> headers)
        : FFile(file), FFileName(std::move(fileName)), FHeaders(std::move(headers))
    {
        FFile.Rewind();
    }
    bool Step(TContentSink& sink) override;

private:
    void SendHeaders(TContentSink& sink);
    void ScanHeader(TContentSink& sink, std::string_view data);
    void Finish(TContentSink& sink);

    TBlockFile& FFile;
    const std::string FFileName;
    const std::vector<std::string> FHeaders;
    std::unique_ptr<char[]> FBlock;
    bool FInHeader = true;
    bool FLineHasBytes = false;
    std::string FPending;  // header bytes not yet sent
};

bool TStoredMessage::Step(TContentSink& sink)
{
    if (!FBlock) {
        sink.Notice(SendMailInfo::Sending_Message, FFileName);
        FBlock = std::make_unique<char[]>(kStoredBlock);
        return true;
    }
    const long long n = FFile.Read(FBlock.get(), kStoredBlock);
    if (n < 0) {
        sink.FailContent(SendMailError::Internal_Error, "Cannot read message file \"" + FFileName + "\"");
        return false;
    }
    if (n == 0) {
        Finish(sink);
        return false;
    }
    const std::string_view data(FBlock.get(), static_cast<std::size_t>(n));
    if (FInHeader)
        ScanHeader(sink, data);
    else
        sink.SendContent(data);
    return true;
}

void TStoredMessage::SendHeaders(TContentSink& sink)
{
    for (const auto& header : FHeaders)
        SendLine(sink, EncodeHeader(header));
}

void TStoredMessage::ScanHeader(TContentSink& sink, std::string_view data)
{
    FPending.append(data);
    std::size_t i = 0;
    bool carry = false;
    for (; i < FPending.size(); ++i) {
        const char c = FPending[i];
        if (c != '\r' && c != '\n') {
            FLineHasBytes = true;
            continue;
        }
        if (!FLineHasBytes) {
            FInHeader = false;
            break;
        }
        if (c == '\r') {
            if (i + 1 == FPending.size()) {
                carry = true;
                break;
            }
            if (FPending[i + 1] == '\n')
                ++i;
        }
        FLineHasBytes = false;
    }
    if (!FInHeader) {
        sink.SendContent(std::string_view(FPending).substr(0, i));
        SendHeaders(sink);
        sink.SendContent(std::string_view(FPending).substr(i));
        FPending.clear();
    } else if (carry) {
        sink.SendContent(std::string_view(FPending).substr(0, i));
        FPending.erase(0, i);
    } else {
        sink.SendContent(FPending);
        FPending.clear();
    }
}

void TStoredMessage::Finish(TContentSink& sink)
{
    if (!FInHeader)
        return;
    // A file of header lines only: the extra lines follow its last line.
    if (!FPending.empty()) {
        sink.SendContent(FPending);
        FLineHasBytes = false;
    }
    if (!FHeaders.empty()) {
        if (FLineHasBytes)
            sink.SendContent("\r\n");
        SendHeaders(sink);
    }
}

}  // namespace

std::unique_ptr<TContentSource> StoredMessage(TBlockFile& file, std::string fileName,
                                              std::vector<std::string> headers)
{
    return std::make_unique<TStoredMessage>(file, std::move(fileName), std::move(headers));
}

void SendStoredMessage(TBlockFile& file, const std::string& fileName,
                       const std::vector<std::string>& headers, TContentSink& sink)
{
    TStoredMessage message(file, fileName, headers);
    WriteContent(message, sink);
}

}  // namespace fervane::smtp

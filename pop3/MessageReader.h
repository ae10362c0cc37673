#pragma once

#include "pop3/Attachment.h"
#include "pop3/HeaderDecode.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace fervane::pop3 {

// Where the reader puts what it takes from a message: the well-known header
// fields and the collected text lines. The component points these at its
// public members.
struct TReaderTargets {
    std::string* From = nullptr;
    std::string* To = nullptr;
    std::string* Subject = nullptr;
    std::string* Date = nullptr;
    std::string* UIDL = nullptr;
    std::string* ID = nullptr;
    std::vector<std::string>* Lines = nullptr;
    TMIMEAttachment* Attachment = nullptr;
};

// Reads a received message line by line (lines already freed of the POP3
// byte-stuffing, the final "." excluded): takes the header fields, follows the
// MIME structure, collects the message text and stores parts in the files
// that the host names. It never changes the lines themselves: they reach the
// host unchanged through the component.
class TMessageReader {
public:
    // Msg_Lines keeps at most this many bytes of text (each line counted with
    // its CR LF); lines beyond it are not collected, so a huge message never
    // sits in memory. Every line still reaches the host through OnMessageData.
    static constexpr size_t MsgLinesMaxBytes = 1024 * 1024;
    // Open multipart levels the reader follows; deeper levels are read as
    // part of the innermost one kept.
    static constexpr int MaxDepth = 33;
    // Longest header field (unfolded) that is interpreted; the rest is cut.
    static constexpr size_t MaxFieldLength = 64 * 1024;

    explicit TMessageReader(TReaderTargets targets);
    ~TMessageReader();
    TMessageReader(const TMessageReader&) = delete;
    TMessageReader& operator=(const TMessageReader&) = delete;

    std::function<void(TMIMEAttachment&)> OnAttachmentGetLocation;
    std::function<void(TMIMEAttachment&)> OnAttachmentStored;

    // A new message begins (the positive reply to RETR).
    void Begin();
    // One line of the message.
    void Line(const std::string& line);
    // The final "." of the message: closes what is open.
    void End();

    // A header line of a preview (TOP): header fields and Msg_Lines only.
    void PreviewLine(const std::string& line);
    void PreviewEnd();

    // Adds a line to the collected text within the bound.
    void AddMsgLine(std::string line);
    // The collected text was emptied by the component.
    void LinesCleared();
    bool LinesTruncated() const { return FLinesTruncated; }
    int Depth() const { return FDepth; }

private:
    enum class TState { Text, SkipToBoundary, PartHeader, TextPart, AttachmentPart, SingleBinary };
    enum class TEncoding { None = 0, Base64 = 1, Quoted = 2 };

    void SetState(TState state) { FState = state; }
    void StateText(const std::string& line);
    void StateSkipToBoundary(const std::string& line);
    void StatePartHeader(const std::string& line);
    void StateTextPart(const std::string& line);
    void StateAttachmentPart(const std::string& line);
    void StateSingleBinary(const std::string& line);

    // Header lines are gathered into whole (unfolded) fields first.
    void HeaderLine(const std::string& line, bool messageHeader);
    void FlushField(bool messageHeader);
    void TakeHeaderFields(const std::string& field);
    void ParseMimeHeader(const std::string& field);
    void StartPart();
    void PushBoundary(const std::string& boundary);
    bool IsBoundary(const std::string& line) const;
    bool IsClosingBoundary(const std::string& line) const;
    void CloseBoundaryLevel();
    void OpenPartFile();
    void WritePartLine(const std::string& line);
    void FinishPart();
    void FlushQuotedText();

    TReaderTargets T;
    TState FState = TState::Text;
    bool FInHeader = false;
    bool FMultipart = false;
    TEncoding FEncoding = TEncoding::None;
    TEncoding FPartFileEncoding = TEncoding::None;
    std::FILE* FPartFile = nullptr;
    bool FInPart = false;  // an attachment part (or non-text body) is being read
    int FPartCounter = 0;
    std::vector<std::string> FBoundaries;  // index depth-1
    int FDepth = 0;
    long long FPartBytes = 0;
    TQuotedLineDecoder FText;   // quoted-printable text of Msg_Lines
    TQuotedLineDecoder FPartQP; // quoted-printable text of a part file
    std::string FBase64Carry;
    std::string FField;  // the header field being gathered
    size_t FLinesBytes = 0;
    bool FLinesTruncated = false;
};

}  // namespace fervane::pop3

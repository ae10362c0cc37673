/*
 * Turns the lines of a message into header values, collected text and part files. Begin() resets
 * the message state, Line() passes each line to the handler for FState, and End() closes what is
 * still open. Header lines gather in FField until the field is complete; the MIME fields parsed
 * from it set FMultipart, FEncoding and the boundary stack, which steer the next state.
 * PreviewLine() and PreviewEnd() share the field gathering but bypass the states. The byte count
 * behind the text limit runs on across messages until LinesCleared() is called.
 */
#include "pop3/MessageReader.h"

#include "support/host/Convert.h"

#include <algorithm>
#include <cctype>

namespace fervane::pop3 {

namespace {

std::string Cut(std::string s, size_t max)
{
    if (s.size() > max)
        s.resize(max);
    return s;
}

std::string Trim(std::string s)
{
    size_t b = 0;
    while (b < s.size() && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    size_t e = s.size();
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t'))
        --e;
    return s.substr(b, e - b);
}

bool IsContinuation(const std::string& line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }

}  // namespace

TMessageReader::TMessageReader(TReaderTargets targets) : T(targets) {}

TMessageReader::~TMessageReader()
{
    if (FPartFile)
        std::fclose(FPartFile);
}

void TMessageReader::Begin()
{
    // A file left open by a message that never reached End() is closed here, without a call to
    // OnAttachmentStored.
    if (FPartFile) {
        std::fclose(FPartFile);
        FPartFile = nullptr;
    }
    SetState(TState::Text);
    FInHeader = true;
    FMultipart = false;
    FEncoding = TEncoding::None;
    FPartFileEncoding = TEncoding::None;
    FInPart = false;
    FPartCounter = 0;
    FBoundaries.clear();
    FDepth = 0;
    FPartBytes = 0;
    FText.Reset();
    FPartQP.Reset();
    FBase64Carry.clear();
    FField.clear();
    T.Attachment->Reset();
}

// Message states:
//   Text --empty line, multipart--> SkipToBoundary --boundary--> PartHeader
//   Text --empty line, not text--> SingleBinary (until ".")
//   PartHeader --empty line--> TextPart (first part, text) | AttachmentPart | SkipToBoundary (nested)
//   TextPart / AttachmentPart --boundary--> PartHeader; --closing boundary--> SkipToBoundary, or Text at depth 0
void TMessageReader::Line(const std::string& line)
{
    switch (FState) {
    case TState::Text:
        StateText(line);
        break;
    case TState::SkipToBoundary:
        StateSkipToBoundary(line);
        break;
    case TState::PartHeader:
        StatePartHeader(line);
        break;
    case TState::TextPart:
        StateTextPart(line);
        break;
    case TState::AttachmentPart:
        StateAttachmentPart(line);
        break;
    case TState::SingleBinary:
        StateSingleBinary(line);
        break;
    }
}

void TMessageReader::End()
{
    // The message may stop inside a header, with its last field still waiting in FField. The
    // argument tells FlushField() whether that field belongs to the message header or to a part
    // header.
    if (FInHeader || FState == TState::PartHeader)
        FlushField(FInHeader);
    FlushQuotedText();
    // FInPart is tested instead of FPartFile, because a part for which no file was opened must be
    // finished as well.
    if (FInPart)
        FinishPart();
    FInHeader = false;
}

void TMessageReader::PreviewLine(const std::string& line)
{
    AddMsgLine(line);
    if (line.empty()) {
        FlushField(true);
        return;
    }
    if (!IsContinuation(line))
        FlushField(true);
    if (FField.size() < MaxFieldLength)
        FField += line;
}

void TMessageReader::PreviewEnd() { FlushField(true); }

void TMessageReader::AddMsgLine(std::string line)
{
    if (FLinesTruncated)
        return;
    // The 2 stands for the CR LF. Once a line is refused, later ones are refused too, even short
    // ones that would still fit, so the collected text is cut at its end and has no gap in the
    // middle.
    if (FLinesBytes + line.size() + 2 > MsgLinesMaxBytes) {
        FLinesTruncated = true;
        return;
    }
    FLinesBytes += line.size() + 2;
    T.Lines->push_back(std::move(line));
}

void TMessageReader::LinesCleared()
{
    FLinesBytes = 0;
    FLinesTruncated = false;
}

void TMessageReader::StateText(const std::string& line)
{
    if (FInHeader) {
        HeaderLine(line, true);
        AddMsgLine(DecodeHeaderWords(line));
        if (!line.empty())
            return;
        FInHeader = false;
        // HeaderLine() has flushed the last field on this empty line, so FMultipart and
        // ContentType are settled. A text body simply stays in the Text state, now with FInHeader
        // false.
        if (FMultipart) {
            SetState(TState::SkipToBoundary);
        } else if (host::LowerAscii(T.Attachment->ContentType).rfind("text", 0) != 0) {
            SetState(TState::SingleBinary);
            OpenPartFile();
        }
        return;
    }
    std::string text = line;
    // A false return means that no finished line is ready yet, so nothing is stored;
    // FlushQuotedText() fetches what is still pending at the end.
    if (FEncoding == TEncoding::Quoted && !FText.DecodeQuotedLine(text))
        return;
    AddMsgLine(std::move(text));
}

void TMessageReader::StateSkipToBoundary(const std::string& line)
{
    // The closing test has to come first: with the boundary "abc", the line "--abc--" passes
    // IsBoundary() too and would start a new part.
    if (IsClosingBoundary(line))
        CloseBoundaryLevel();
    else if (IsBoundary(line))
        StartPart();
}

void TMessageReader::StatePartHeader(const std::string& line)
{
    HeaderLine(line, false);
    if (!line.empty())
        return;
    if (FMultipart) {
        SetState(TState::SkipToBoundary);
    } else if (FPartCounter == 1 && host::LowerAscii(T.Attachment->ContentType).rfind("text", 0) == 0) {
        // FPartCounter runs on through nested levels, so only the first part started in a message
        // can go to the collected text. A second part of type text/html, for example, is handled
        // as an attachment.
        SetState(TState::TextPart);
    } else {
        SetState(TState::AttachmentPart);
        OpenPartFile();
    }
}

void TMessageReader::StateTextPart(const std::string& line)
{
    if (IsClosingBoundary(line)) {
        FlushQuotedText();
        CloseBoundaryLevel();
    } else if (IsBoundary(line)) {
        // Pending text has to go out before StartPart(), which resets FText.
        FlushQuotedText();
        StartPart();
    } else {
        std::string text = line;
        if (FEncoding == TEncoding::Quoted && !FText.DecodeQuotedLine(text))
            return;
        AddMsgLine(std::move(text));
    }
}

void TMessageReader::StateAttachmentPart(const std::string& line)
{
    if (IsClosingBoundary(line)) {
        FinishPart();
        CloseBoundaryLevel();
    } else if (IsBoundary(line)) {
        // The part is finished first, because StartPart() resets the attachment record that
        // OnAttachmentStored is about to receive.
        FinishPart();
        StartPart();
    } else {
        WritePartLine(line);
    }
}

void TMessageReader::StateSingleBinary(const std::string& line) { WritePartLine(line); }

void TMessageReader::HeaderLine(const std::string& line, bool messageHeader)
{
    if (line.empty() || !IsContinuation(line))
        FlushField(messageHeader);
    // The field never grows beyond MaxFieldLength: with 65530 characters gathered, only the first
    // 6 of a longer line are added.
    if (!line.empty() && FField.size() < MaxFieldLength)
        FField += line.substr(0, MaxFieldLength - FField.size());
}

void TMessageReader::FlushField(bool messageHeader)
{
    if (FField.empty())
        return;
    std::string field = std::move(FField);
    // A moved-from string has unspecified content, so it is cleared to let the next field start
    // empty.
    FField.clear();
    if (messageHeader)
        TakeHeaderFields(field);
    if (T.Attachment)
        ParseMimeHeader(field);
}

void TMessageReader::TakeHeaderFields(const std::string& field)
{
    std::string value;
    if (HeaderValue(field, "Subject: ", value))
        *T.Subject = value;
    else if (HeaderValue(field, "Date: ", value))
        *T.Date = value;
    else if (HeaderValue(field, "From: ", value))
        *T.From = value;
    else if (HeaderValue(field, "To: ", value))
        *T.To = value;
    else if (HeaderValue(field, "X-UIDL: ", value))
        *T.UIDL = value;
    else if (HeaderValue(field, "Message-ID: ", value))
        *T.ID = value;
}

void TMessageReader::ParseMimeHeader(const std::string& field)
{
    TMIMEAttachment& a = *T.Attachment;
    std::string value;
    if (HeaderValue(field, "Content-Description: ", value)) {
        a.Description = Cut(value, TMIMEAttachment::DescriptionMax);
    } else if (HeaderValue(field, "Content-Disposition: ", value)) {
        // A file name found here replaces one taken from Content-Type, while the Content-Type
        // branch fills only an empty FileName. The disposition therefore wins in whichever order
        // the two fields come.
        std::string name = QuotedParameter(value, "filename");
        if (!name.empty())
            a.FileName = Cut(name, TMIMEAttachment::FileNameMax);
        a.Disposition = Cut(value, TMIMEAttachment::DispositionMax);
    } else if (HeaderValue(field, "Content-ID: ", value)) {
        a.ContentID = Cut(value, TMIMEAttachment::ContentIDMax);
    } else if (HeaderValue(field, "Content-Type: ", value)) {
        // "text/html; charset=utf-8" leaves "text/html"; without a semicolon find() gives npos and
        // the whole value is kept.
        a.ContentType = Cut(Trim(value.substr(0, value.find(';'))), TMIMEAttachment::ContentTypeMax);
        if (host::LowerAscii(a.ContentType).find("multipart/") != std::string::npos) {
            FMultipart = true;
            PushBoundary(QuotedParameter(value, "boundary"));
        }
        // The old "name" parameter names the file when no disposition did.
        std::string name = QuotedParameter(value, "name");
        if (!name.empty() && a.FileName.empty())
            a.FileName = Cut(name, TMIMEAttachment::FileNameMax);
    } else if (HeaderValue(field, "Content-Transfer-Encoding: ", value)) {
        std::string v = host::LowerAscii(Trim(value));
        if (v.find("quoted") != std::string::npos)
            FEncoding = TEncoding::Quoted;
        else if (v.find("base64") != std::string::npos)
            FEncoding = TEncoding::Base64;
        else if (v.find("7bit") != std::string::npos || v.find("8bit") != std::string::npos
                 || v.find("binary") != std::string::npos)
            FEncoding = TEncoding::None;
    }
}

void TMessageReader::StartPart()
{
    ++FPartCounter;
    SetState(TState::PartHeader);
    // A part must not inherit from the one before it: without this reset, a part that has no
    // Content-Transfer-Encoding field would be decoded with the encoding of its predecessor.
    FEncoding = TEncoding::None;
    T.Attachment->Reset();
    FMultipart = false;
    FField.clear();
    FText.Reset();
}

void TMessageReader::PushBoundary(const std::string& boundary)
{
    // Beyond the deepest level kept, the innermost boundary stays in force.
    if (FDepth >= MaxDepth)
        return;
    ++FDepth;
    FBoundaries.resize(static_cast<size_t>(FDepth));
    FBoundaries[static_cast<size_t>(FDepth - 1)] = boundary;
}

bool TMessageReader::IsBoundary(const std::string& line) const
{
    if (FDepth == 0)
        return false;
    const std::string& b = FBoundaries[static_cast<size_t>(FDepth - 1)];
    // A missing boundary matches nothing: the message then ends at its ".".
    return !b.empty() && line.size() >= b.size() + 2 && line.compare(0, 2, "--") == 0
           && line.compare(2, b.size(), b) == 0;
}

bool TMessageReader::IsClosingBoundary(const std::string& line) const
{
    if (!IsBoundary(line))
        return false;
    const std::string& b = FBoundaries[static_cast<size_t>(FDepth - 1)];
    // With the boundary "abc" a closing line has at least 7 characters, and its second "--" is
    // looked for at offset 5.
    return line.size() >= b.size() + 4 && line.compare(b.size() + 2, 2, "--") == 0;
}

void TMessageReader::CloseBoundaryLevel()
{
    if (FDepth > 0)
        --FDepth;
    FBoundaries.resize(static_cast<size_t>(FDepth));
    // After an inner level closes, lines are skipped up to the next boundary of the outer one.
    // After the outermost level closes, lines are collected as message text, since FInHeader is
    // already false.
    SetState(FDepth == 0 ? TState::Text : TState::SkipToBoundary);
}

void TMessageReader::OpenPartFile()
{
    FInPart = true;
    FPartBytes = 0;
    FPartFileEncoding = FEncoding;
    FPartQP.Reset();
    FBase64Carry.clear();
    // Location is read after this call, so the host can name the file in it. If Location is empty
    // or the file cannot be opened, FPartFile stays null and WritePartLine() drops the lines of
    // the part.
    if (OnAttachmentGetLocation)
        OnAttachmentGetLocation(*T.Attachment);
    if (!T.Attachment->Location.empty())
        FPartFile = std::fopen(T.Attachment->Location.c_str(), "wb");
}

void TMessageReader::WritePartLine(const std::string& line)
{
    if (!FPartFile)
        return;
    if (FPartFileEncoding == TEncoding::Base64) {
        // Groups may straddle lines: carry the characters of a short group.
        std::string chars = FBase64Carry;
        for (char c : line)
            if (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=')
                chars += c;
        // Only whole groups of four are decoded now: of 6 characters, 4 are decoded and 2 wait in
        // FBase64Carry, which thus never holds more than 3.
        size_t whole = chars.size() - chars.size() % 4;
        FBase64Carry = chars.substr(whole);
        std::string bytes;
        DecodeBase64Line(std::string_view(chars).substr(0, whole), bytes);
        FPartBytes += static_cast<long long>(std::fwrite(bytes.data(), 1, bytes.size(), FPartFile));
        return;
    }
    std::string text = line;
    if (FPartFileEncoding == TEncoding::Quoted && !FPartQP.DecodeQuotedLine(text))
        return;
    FPartBytes += static_cast<long long>(std::fwrite(text.data(), 1, text.size(), FPartFile));
    std::fwrite("\r\n", 1, 2, FPartFile);
}

void TMessageReader::FinishPart()
{
    if (FPartFile) {
        if (FPartFileEncoding == TEncoding::Quoted && FPartQP.HasPending()) {
            std::string rest;
            // The empty line serves to draw out the pending text, which is written without the CR
            // LF that WritePartLine() adds.
            FPartQP.DecodeQuotedLine(rest);
            FPartBytes += static_cast<long long>(std::fwrite(rest.data(), 1, rest.size(), FPartFile));
        }
        std::fclose(FPartFile);
        FPartFile = nullptr;
    }
    FInPart = false;
    // Size is set before the callback so that the host can read it there; it is 0 when no file was
    // opened.
    T.Attachment->Size = FPartBytes;
    if (OnAttachmentStored)
        OnAttachmentStored(*T.Attachment);
}

void TMessageReader::FlushQuotedText()
{
    // Without this check, a text with nothing pending could gain an extra empty line at its end.
    if (!FText.HasPending())
        return;
    std::string rest;
    FText.DecodeQuotedLine(rest);
    AddMsgLine(std::move(rest));
}

}  // namespace fervane::pop3

// The message reader: a retrieved message (or a previewed header) line by
// line, with parts "stored" to /dev/null.

#include "pop3/MessageReader.h"
#include "pop3/Pop3Reply.h"
#include "tests/fuzz/FuzzInput.h"

#include <string>
#include <vector>

using namespace fervane::pop3;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view content;
    const auto pieces = fervane::fuzz::Pieces(data, size, content);
    // The byte that seeds the piece sizes also picks the mode by its lowest bit: 3 previews, 2
    // reads a full message, and 0 reads a full message fed as one piece.
    const bool preview = size > 0 && (data[0] & 1) != 0;

    std::string from, to, subject, date, uidl, id;
    std::vector<std::string> lines;
    TMIMEAttachment attachment;
    // The reader is given the addresses of these locals, so they are declared before it and
    // outlive it.
    TMessageReader reader({&from, &to, &subject, &date, &uidl, &id, &lines, &attachment});
    int opened = 0, stored = 0;
    reader.OnAttachmentGetLocation = [&](TMIMEAttachment& a) {
        ++opened;
        FUZZ_CHECK(a.FileName.size() <= TMIMEAttachment::FileNameMax);
        FUZZ_CHECK(a.ContentType.size() <= TMIMEAttachment::ContentTypeMax);
        FUZZ_CHECK(a.Disposition.size() <= TMIMEAttachment::DispositionMax);
        FUZZ_CHECK(a.Description.size() <= TMIMEAttachment::DescriptionMax);
        FUZZ_CHECK(a.ContentID.size() <= TMIMEAttachment::ContentIDMax);
        a.Location = "/dev/null";
    };
    reader.OnAttachmentStored = [&](TMIMEAttachment& a) {
        ++stored;
        FUZZ_CHECK(a.Size >= 0);
    };

    TLineSplitter splitter;
    std::string line;
    if (!preview)
        reader.Begin();
    bool ended = false;
    for (auto piece : pieces) {
        splitter.Feed(piece);
        // After the terminator, later pieces are still fed to the splitter but no more lines reach
        // the reader.
        while (!ended && splitter.NextLine(line)) {
            // Unstuff edits the line in place, so the reader gets it without the stuffed dot.
            if (Unstuff(line) == TMultiLine::Terminator) {
                ended = true;
                break;
            }
            if (preview)
                reader.PreviewLine(line);
            else
                reader.Line(line);
            FUZZ_CHECK(reader.Depth() >= 0 && reader.Depth() <= TMessageReader::MaxDepth);
        }
    }
    // Reached without a terminator too, so a message cut off in the middle is also closed.
    if (preview)
        reader.PreviewEnd();
    else
        reader.End();
    FUZZ_CHECK(stored <= opened);

    std::size_t bytes = 0;
    // Two bytes per line stand for its CR LF: the lines "ab" and "" count as 4 + 2 = 6.
    for (const auto& l : lines)
        bytes += l.size() + 2;
    // The bound holds for the collected lines; one header field may add its
    // own cut length on top.
    FUZZ_CHECK(bytes <= TMessageReader::MsgLinesMaxBytes + TMessageReader::MaxFieldLength + 2);
    return 0;
}

// TBlockFile: every pass over a file yields its bytes exactly, whether the
// file is small enough to be held after its first read or is read from disk
// block by block, at any block size and offset, after a move, and when the
// file is cut short after it was opened.
#include "smtp/BlockFile.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fervane::smtp {
namespace {

// Letters step by 7, which alone would repeat every 26 bytes; the i / 251 term shifts the sequence
// by one more letter every 251 bytes. Byte 251 is therefore 'q' and not 'p', and a block read from
// the wrong offset is likely to show up as a difference.
std::string Pattern(std::size_t size)
{
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return text;
}

std::string Write(const QTemporaryDir& dir, const std::string& text)
{
    const std::string path = dir.filePath("m.eml").toStdString();
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a caller opens the path.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
}

// Reads from the current position until a read returns 0. A negative result fails the test and
// stops as well, and the guard ends the loop if a faulty reader never reports the end.
std::string ReadAll(TBlockFile& file, std::size_t block)
{
    std::string out;
    std::vector<char> buffer(block);
    for (int guard = 0; guard < 100000; ++guard) {
        const long long n = file.Read(buffer.data(), buffer.size());
        if (n <= 0) {
            EXPECT_EQ(n, 0);
            break;
        }
        out.append(buffer.data(), static_cast<std::size_t>(n));
    }
    return out;
}

TEST(BlockFile, EveryPassYieldsTheWholeFileAtAnySizeAndBlock)
{
    QTemporaryDir dir;
    const std::size_t held = TBlockFile::kHeldBytes;
    // The sizes include the empty file and both sides of kHeldBytes, where the way of reading
    // changes.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, held - 1, held, held + 1, 3 * held + 7}) {
        const std::string text = Pattern(size);
        const std::string path = Write(dir, text);
        for (std::size_t block : {std::size_t{1000}, std::size_t{65536}, std::size_t{200000}}) {
            SCOPED_TRACE("size " + std::to_string(size) + ", block " + std::to_string(block));
            TBlockFile file;
            ASSERT_TRUE(file.Open(path));
            EXPECT_EQ(file.Size(), size);
            EXPECT_EQ(ReadAll(file, block), text);
            file.Rewind();
            EXPECT_EQ(ReadAll(file, block), text);
            // By position, around the end and past it.
            char bytes[16];
            // The size is unsigned, so an empty file needs its own case: size - 1 would wrap round
            // to a huge offset.
            for (std::uint64_t offset : {std::uint64_t{0}, std::uint64_t{size / 2}, std::uint64_t{size ? size - 1 : 0},
                                         std::uint64_t{size}, std::uint64_t{size + 5}}) {
                const long long n = file.ReadAt(offset, bytes, sizeof bytes);
                // substr throws when its start lies beyond the text, as size + 5 does, so such
                // offsets expect an empty string. Near the end it shortens the count just as
                // ReadAt must: at size - 1 one byte is expected, not 16.
                const std::string expected = offset < size ? text.substr(offset, sizeof bytes) : std::string();
                // A negative n counts as no bytes here; converted to size_t it would be an
                // enormous length.
                EXPECT_EQ(std::string(bytes, static_cast<std::size_t>(n < 0 ? 0 : n)), expected) << offset;
            }
            TBlockFile moved(std::move(file));
            EXPECT_FALSE(file.IsOpen());
            EXPECT_EQ(file.ReadAt(0, bytes, sizeof bytes), -1);
            // The last pass ran to the end of the file, so each new owner is rewound before it is
            // read.
            moved.Rewind();
            EXPECT_EQ(ReadAll(moved, block), text);
            TBlockFile assigned;
            assigned = std::move(moved);
            assigned.Rewind();
            EXPECT_EQ(ReadAll(assigned, block), text);
        }
    }
}

TEST(BlockFile, AFileCutShortAfterItsOpenEndsWhereItWasCut)
{
    QTemporaryDir dir;
    for (std::size_t size : {std::size_t{5000}, 2 * TBlockFile::kHeldBytes}) {
        SCOPED_TRACE(size);
        const std::string text = Pattern(size);
        const std::string path = Write(dir, text);
        TBlockFile file;
        ASSERT_TRUE(file.Open(path));
        // The cut falls between Open and the first read, so any size noted at opening is out of
        // date. ReadAll must then get 1000 bytes and a plain 0, not an error.
        ASSERT_EQ(::truncate(path.c_str(), 1000), 0);
        EXPECT_EQ(ReadAll(file, 4096), text.substr(0, 1000));
    }
}

TEST(BlockFile, OnlyRegularFilesOpen)
{
    QTemporaryDir dir;
    TBlockFile file;
    EXPECT_FALSE(file.Open(dir.path().toStdString()));
    EXPECT_FALSE(file.Open(dir.filePath("missing").toStdString()));
    EXPECT_FALSE(file.IsOpen());
    char byte;
    // A file that is not open gives -1, which callers can tell from the 0 at the end of a file.
    EXPECT_EQ(file.Read(&byte, 1), -1);
}

}  // namespace
}  // namespace fervane::smtp

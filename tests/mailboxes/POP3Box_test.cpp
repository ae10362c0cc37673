/*
 * Checks what a mailbox keeps between runs: its settings, passwords and waiting messages, the
 * queued warnings of the postmaster, and who owns the boxes in a list. Most tests save a box to a
 * file in a temporary folder and read it back through a second object, so that nothing can pass by
 * staying in memory. Tests that set the program home change state shared by the whole process and
 * put it back to empty at their end. The last test takes passwords through TSetupForm, both typed
 * in the clear and scrambled.
 */
#include "mailboxes/BoxList.h"
#include "mailboxes/POP3Box.h"
#include "mailboxes/SetupForm.h"
#include "settings/Password.h"
#include "settings/SettingsKeys.h"
#include "store/MessageStore.h"
#include "support/host/IniFile.h"
#include "support/host/Paths.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <sys/stat.h>

namespace fervane::mailboxes {
namespace {

// Any failure of stat counts as absent, not only a missing file.
bool Exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

TEST(POP3Box, DisplayNameNeedsBothParts)
{
    // The name is also the section the mailbox is saved under, so it stays empty as long as either
    // half is missing.
    TPOP3Box box;
    EXPECT_EQ(box.DisplayName(), "");
    EXPECT_FALSE(box.FUseLog);  // a new mailbox has every flag false
    box.FUserID = "u";
    EXPECT_EQ(box.DisplayName(), "");
    box.FServer = "pop";
    EXPECT_EQ(box.DisplayName(), "u - pop");
    box.FUserID.clear();
    EXPECT_EQ(box.DisplayName(), "");
}

TEST(POP3Box, SaveAndReloadThroughTheFile)
{
    QTemporaryDir dir;
    host::IniFile ini(dir.path().toStdString() + "/fervane.ini");
    TPOP3Box box;
    box.FServer = "pop.example.org";
    // The slash shows that a user name with a domain in front can be part of a section name.
    box.FUserID = "dom/user";
    box.FPort = 995;
    box.FTimeout = 30;
    box.FPassword = "p@ss word";
    box.FUseLog = true;
    box.SetToAddresses({"a@x", "", "c@x"});  // an empty entry is no address; the ones behind it stay
    // The argument is the box's own list. A setter that cleared the list before copying from the
    // argument would lose the addresses here.
    box.SetToAddresses(box.FToAddresses);
    box.FMessages = {"/home/u/Mailbox/21Dec26001.eml"};
    ASSERT_TRUE(box.SaveToIni(&ini));
    // Key 1 is written with an empty value, so the address behind it keeps its number and is not
    // moved up. The load further down skips the gap and gives two addresses.
    EXPECT_EQ(ini.ReadString("dom/user - pop.example.org", "To Address 1", "missing"), "");

    TPOP3Box loaded;
    // The section was written in lower case, so this load depends on section names being matched
    // without regard to letter case.
    loaded.LoadFromIni(&ini, "DOM/USER - POP.EXAMPLE.ORG");
    EXPECT_EQ(loaded.FServer, box.FServer);
    EXPECT_EQ(loaded.FPort, 995);
    EXPECT_EQ(loaded.FTimeout, 30);
    EXPECT_EQ(loaded.FPassword, "p@ss word");
    EXPECT_EQ(loaded.FToAddresses, (std::vector<std::string>{"a@x", "c@x"}));
    EXPECT_EQ(loaded.FMessages, box.FMessages);
    EXPECT_NE(ini.ReadString(box.DisplayName(), "User Password", ""), "p@ss word");  // never stored in the clear

    // HasMessages reloads; a mailbox without a name keeps what it holds.
    ini.WriteNumberedList(box.DisplayName(), "Message", {});
    EXPECT_FALSE(loaded.HasMessages(&ini));
    TPOP3Box unnamed;
    unnamed.FMessages = {"/m/x"};
    EXPECT_TRUE(unnamed.HasMessages(&ini));
    EXPECT_FALSE(unnamed.SaveToIni(&ini));
    // Without a file to write to, the save returns false instead of using the pointer.
    EXPECT_FALSE(box.SaveToIni(nullptr));
}

TEST(POP3Box, SavedFromTheDialogKeepsTheWaitingMessages)
{
    QTemporaryDir dir;
    host::IniFile ini(dir.path().toStdString() + "/fervane.ini");
    ASSERT_TRUE(ini.WriteNumberedList("u - pop", "Message", {"/m/1.eml", "/m/2.eml"}));
    TPOP3Box edited;  // built from the dialog's fields: no messages
    edited.FUserID = "u";
    edited.FServer = "pop";
    edited.FPort = 111;
    // The box has no messages of its own, so a plain save would take the stored list for outdated.
    // Keep writes the settings and leaves that list as it is.
    ASSERT_TRUE(edited.SaveToIni(&ini, TMessageList::Keep));
    EXPECT_EQ(ini.ReadInteger("u - pop", "POP3 Port", 0), 111);
    EXPECT_EQ(ini.ReadNumberedList("u - pop", "Message"), (std::vector<std::string>{"/m/1.eml", "/m/2.eml"}));
    // Without Keep, the empty list of the box replaces the two stored entries.
    ASSERT_TRUE(edited.SaveToIni(&ini));
    EXPECT_TRUE(ini.ReadNumberedList("u - pop", "Message").empty());
}

// An older version's list (absolute paths) is read and saved relative to the
// program home; an entry leading out of the home is not taken into the list,
// and the save keeps it as it was written.
TEST(POP3Box, OlderListIsSavedRelativeToTheHome)
{
    QTemporaryDir dir;
    const std::string home = dir.path().toStdString() + "/home";
    // The home must be known before the list is read, because relative entries are resolved
    // against it and absolute ones are shortened by it.
    host::InitProgramHome(home);
    host::IniFile ini(home + "/fervane.ini");
    // One entry of each kind: an absolute path inside the home, a relative one that climbs out of
    // it, and an absolute one elsewhere.
    ASSERT_TRUE(ini.WriteNumberedList("u - pop", "Message", {home + "/Mailbox/a.eml", "../../etc/passwd", "/m/b.eml"}));
    ASSERT_TRUE(ini.WriteString("u - pop", "User ID", "u"));
    ASSERT_TRUE(ini.WriteString("u - pop", "POP3 Server", "pop"));
    TPOP3Box box;
    box.LoadFromIni(&ini, "u - pop");
    EXPECT_EQ(box.FMessages, (std::vector<std::string>{home + "/Mailbox/a.eml", "/m/b.eml"}));
    EXPECT_EQ(box.FRefusedMessages, std::vector<std::string>{"../../etc/passwd"});
    box.FMessages.push_back(home + "/Mailbox/c.eml");
    ASSERT_TRUE(box.SaveToIni(&ini));
    // Paths inside the home lose its prefix, "/m/b.eml" stays absolute, and the new message
    // follows them. The refused entry comes last, so it moves from second to fourth place with its
    // text unchanged.
    EXPECT_EQ(ini.ReadNumberedList("u - pop", "Message"),
              (std::vector<std::string>{"Mailbox/a.eml", "/m/b.eml", "Mailbox/c.eml", "../../etc/passwd"}));
    host::InitProgramHome({});
}

TEST(POP3Box, NameWithLineBreakIsRefused)
{
    QTemporaryDir dir;
    host::IniFile ini(dir.path().toStdString() + "/fervane.ini");
    TPOP3Box box;
    box.FServer = "pop";
    // Written as a section header, this name would come out as "[u]" and, on the next line, "[Main
    // Options - pop]", two headers in place of one.
    box.FUserID = "u]\n[Main Options";
    EXPECT_FALSE(box.SaveToIni(&ini));
    EXPECT_TRUE(ini.ReadSections().empty());
}

// A queued warning is kept in the Warnings folder until it is mailed: the
// postmaster's end leaves it there, and the next postmaster starts with it.
TEST(Postmaster, QueuedWarningsAreKeptForTheNextRun)
{
    QTemporaryDir dir;
    host::InitProgramHome(dir.path().toStdString() + "/home");
    std::vector<std::string> files;
    // The stream is a temporary, so each file is closed at the end of its statement and complete
    // before it is queued.
    for (int i = 0; i < 3; ++i) {
        files.push_back(dir.path().toStdString() + "/temp00" + std::to_string(i) + ".eml");
        std::ofstream(files.back()) << "warning " << i;
    }
    // The list is copied out before the block ends and the postmaster is destroyed, so the files
    // can be looked at afterwards.
    std::vector<std::string> kept;
    {
        TPostmaster postmaster;
        EXPECT_FALSE(postmaster.FUseLog);
        EXPECT_TRUE(postmaster.FMessages.empty());
        for (const std::string& file : files)
            postmaster.QueueWarning(file);
        // A file that does not exist adds nothing to the queue, which is why three entries are
        // expected after four calls.
        postmaster.QueueWarning(dir.path().toStdString() + "/missing.eml");
        kept = postmaster.FMessages;
    }
    ASSERT_EQ(kept.size(), 3u);
    for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_FALSE(Exists(files[i])) << "moved, not copied: " << files[i];
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the path begins with the Warnings folder.
        EXPECT_EQ(kept[i].rfind(store::WarningFolder(), 0), 0u) << kept[i];
        std::ifstream in(kept[i]);
        std::string text;
        std::getline(in, text);
        EXPECT_EQ(text, "warning " + std::to_string(i));
    }
    struct stat st;
    ASSERT_EQ(::stat(store::WarningFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "warnings name senders and subjects";

    // The new postmaster is given no list; it finds the files again by itself as it is
    // constructed.
    TPostmaster next;
    EXPECT_EQ(next.FMessages, kept) << "in the order they were queued";
    // Clearing removes the files themselves, not only the entries in memory.
    next.ClearWarnings();
    for (const std::string& file : kept)
        EXPECT_FALSE(Exists(file)) << file;
    host::InitProgramHome({});
}

// Counts its own destruction.
class CountedBox : public TPOP3Box {
public:
    // Only a reference to the counter is kept, so the counter has to outlive each box. The test
    // below declares it before the list, and locals are destroyed in reverse order.
    explicit CountedBox(int& destroyed) : destroyed_(destroyed) {}
    ~CountedBox() override { ++destroyed_; }

private:
    int& destroyed_;
};

TEST(BoxList, DeleteAndClearDestroyTheMailboxes)
{
    int destroyed = 0;
    TBoxList list;
    for (int i = 0; i < 4; ++i) {
        auto box = std::make_unique<CountedBox>(destroyed);
        box->FUserID = std::to_string(i);
        list.Add(std::move(box));
    }
    // Four boxes have the positions 0 to 3, so -1 and 4 lie just outside at either end and must
    // change nothing.
    list.DeleteItem(-1);
    list.DeleteItem(4);
    EXPECT_EQ(destroyed, 0);
    // Taking out position 1 leaves the boxes "0", "2" and "3". The later ones move up, so position
    // 1 now holds "2" and position 3 is past the end and gives null.
    list.DeleteItem(1);
    EXPECT_EQ(destroyed, 1);
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Items(1)->FUserID, "2");
    EXPECT_EQ(list.Items(3), nullptr);
    // The three boxes still in the list are destroyed here, which with the one deleted before
    // makes four.
    list.ClearItems();
    EXPECT_EQ(destroyed, 4);
    EXPECT_EQ(list.Count(), 0);
}

}  // namespace
}  // namespace fervane::mailboxes

namespace fervane::mailboxes {
namespace {

// A password is an exact string: blanks at either end are part of it, in the
// mailbox's and in the SMTP settings, scrambled or typed in the clear.
TEST(POP3Box, PasswordsKeepTheirBlanks)
{
    for (const std::string password : {" pw", "pw ", "  two  ", "\tx\t"}) {
        SCOPED_TRACE("[" + password + "]");
        QTemporaryDir dir;
        // The SMTP password line ends in LF and the mailbox's in CRLF, so a CR must be dropped
        // with the line end while a blank or tab before it stays: "pw " followed by CRLF is read
        // as "pw ".
        const std::string path = dir.path().toStdString() + "/fervane.ini";
        // Typed in the clear, as the README shows.
        std::ofstream(path) << "[Main Options]\nSMTP Server=smtp.example.org\nSMTP Password=" << password
                            << "\n[u - pop.example.org]\nPOP3 Server=pop.example.org\nUser ID=u\nUser Password="
                            << password << "\r\nTo Address 0=a@x\n";
        {
            // The form reads the file as it is constructed. Its block ends before the file is
            // removed, so the second half starts without it.
            TSetupForm plain(path);
            ASSERT_EQ(plain.Boxes.Count(), 1);
            EXPECT_EQ(plain.Boxes.Items(0)->FPassword, password);
            EXPECT_EQ(plain.ReadSMTPPassword(), password);
            EXPECT_EQ(plain.Settings.SMTPPassword, password);
        }
        // With the file gone, the passwords read below can come only from the scrambled values
        // written next.
        ASSERT_EQ(::unlink(path.c_str()), 0);
        {
            host::IniFile ini(path);
            TPOP3Box box;
            box.FServer = "pop.example.org";
            box.FUserID = "u";
            box.FPassword = password;
            ASSERT_TRUE(box.SaveToIni(&ini));
            ASSERT_TRUE(ini.WriteString(settings::kMainOptions, settings::kSMTPServer, "smtp.example.org"));
            ASSERT_TRUE(
                ini.WriteString(settings::kMainOptions, settings::kSMTPPassword, settings::ScramblePassword(password)));
        }
        TSetupForm setup(path);
        ASSERT_EQ(setup.Boxes.Count(), 1);
        EXPECT_EQ(setup.Boxes.Items(0)->FPassword, password);
        EXPECT_EQ(setup.ReadSMTPPassword(), password);
        EXPECT_EQ(setup.Settings.SMTPPassword, password);
        setup.Settings.SMTPPassword = password;
        // The form saves what it has read, and a further form reads the result, so a blank lost on
        // either way through the file would show.
        ASSERT_TRUE(setup.SaveSettings());
        TSetupForm again(path);
        EXPECT_EQ(again.ReadSMTPPassword(), password);
        EXPECT_EQ(again.Boxes.Items(0)->FPassword, password);
    }
}

}  // namespace
}  // namespace fervane::mailboxes

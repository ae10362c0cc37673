/*
 * Checks that starting a new language file sends one language-change event to an existing window,
 * and that selecting no language sends none. TellWindowsOfLanguageChanges has to run before the
 * load, and the notice is cleared at the end because it outlives the test.
 */
#include "support/ui/LanguageNotice.h"

#include "support/Language.h"

#include <gtest/gtest.h>

#include <QEvent>
#include <QTemporaryDir>
#include <QWidget>

namespace fervane::support {
namespace {

// Counts the language-change notices a window receives.
class NoticeCounter : public QWidget {
public:
    int notices = 0;

protected:
    bool event(QEvent* e) override
    {
        if (e->type() == static_cast<QEvent::Type>(kLanguageChangedEvent))
            ++notices;
        return QWidget::event(e);
    }
};

TEST(LanguageNoticeTest, OpenWindowsHearOfANewLanguage)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TellWindowsOfLanguageChanges();
    // Never shown: a hidden window has to get the event too.
    NoticeCounter window;
    ASSERT_TRUE(LoadLanguage("Notice", 1, nullptr, dir.path().toStdString()));
    EXPECT_EQ(window.notices, 1);
    ASSERT_TRUE(LoadLanguage("", 0));  // selecting none tells nobody
    EXPECT_EQ(window.notices, 1);
    SetLanguageNotice(nullptr);
}

}  // namespace
}  // namespace fervane::support

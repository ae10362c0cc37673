// The tray icon on a desktop whose panel takes it over the session bus: a
// private bus with a watcher stand-in and the program's window on an X server
// of the test's own. The test plays the panel: it reads the item's properties
// and menu and clicks it, as a panel does, by bus calls.
#include "TrayDesktop.h"

#include "app/MainWindow.h"
#include "app/QuorForm.h"
#include "app/TrayIcon.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace fervane::app {
namespace {

const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");

// One entry of a bus menu: its id, properties and children.
struct TMenuNode {
    int id = 0;
    QVariantMap props;
    QList<TMenuNode> children;
};

TMenuNode ReadNode(const QDBusArgument& arg)
{
    TMenuNode node;
    arg.beginStructure();
    arg >> node.id >> node.props;
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant child;
        arg >> child;
        node.children << ReadNode(child.variant().value<QDBusArgument>());
    }
    arg.endArray();
    arg.endStructure();
    return node;
}

// "label" → shortcut as the panel shows it ("Control+D"), over every level.
void Collect(const TMenuNode& node, QMap<QString, QString>& items)
{
    for (const TMenuNode& child : node.children) {
        if (child.props.value(QStringLiteral("type")).toString() == QStringLiteral("separator"))
            continue;
        QStringList keys;
        if (child.props.contains(QStringLiteral("shortcut"))) {
            const auto chords = qdbus_cast<QList<QStringList>>(child.props.value(QStringLiteral("shortcut")));
            for (const QStringList& chord : chords)
                keys << chord.join(u'+');
        }
        items.insert(child.props.value(QStringLiteral("label")).toString(), keys.join(u' '));
        Collect(child, items);
    }
}

class TraySni : public ::testing::Test {
protected:
    void SetUp() override
    {
        FERVANE_NEED_DESKTOP();
        const qsizetype before = gWatcher->Items().size();
        form_ = std::make_unique<TQuorForm>(TQuorForm::Options{});
        window_ = std::make_unique<TMainWindow>(*form_);
        ASSERT_TRUE(window_->TrayIcon()->StatusNotifier());
        ASSERT_TRUE(QTest::qWaitFor([&] { return gWatcher->Items().size() > before; }, 5000))
            << "the item never registered with the watcher";
        const QStringList entry = gWatcher->Items().last().split(u' ');
        service_ = entry.value(0);
        path_ = entry.value(1);
    }

    void TearDown() override
    {
        window_.reset();
        form_.reset();
        if (gWatcher) {
            gWatcher->Return();
            gWatcher->SetHost(true);
        }
    }

    static QDBusConnection Panel()
    {
        static QDBusConnection bus = QDBusConnection::connectToBus(
            QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS")), QStringLiteral("panel-stand-in"));
        return bus;
    }

    // A call to the item, answered while this thread keeps serving events
    // (the item lives on it).
    QDBusMessage Call(const QString& path, const QString& interface, const QString& method,
                      const QVariantList& args = {})
    {
        QDBusMessage call = QDBusMessage::createMethodCall(service_, path, interface, method);
        call.setArguments(args);
        QDBusPendingCall pending = Panel().asyncCall(call, 5000);
        EXPECT_TRUE(QTest::qWaitFor([&] { return pending.isFinished(); }, 6000)) << method.toStdString();
        const QDBusMessage reply = pending.reply();
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << method.toStdString() << ": "
                                                            << reply.errorMessage().toStdString();
        return reply;
    }

    QVariant ItemProperty(const char* name)
    {
        const QDBusMessage reply = Call(path_, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                        {kItemInterface, QString::fromLatin1(name)});
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    }

    void Listen(const char* signal, TSignalCounter& counter)
    {
        ASSERT_TRUE(Panel().connect(service_, path_, kItemInterface, QString::fromLatin1(signal), &counter,
                                    SLOT(Seen(QDBusMessage))));
    }

    std::unique_ptr<TQuorForm> form_;
    std::unique_ptr<TMainWindow> window_;
    QString service_;
    QString path_;
};

TEST_F(TraySni, RegistersAndAClickShowsTheHiddenWindow)
{
    EXPECT_EQ(ItemProperty("Status").toString(), QStringLiteral("Active"));
    EXPECT_EQ(ItemProperty("Menu").value<QDBusObjectPath>().path(), QStringLiteral("/MenuBar"));
    window_->hide();
    Call(path_, kItemInterface, QStringLiteral("Activate"), {0, 0});
    EXPECT_TRUE(QTest::qWaitFor([&] { return window_->isVisible(); }, 3000));
    // A second click leaves it shown.
    Call(path_, kItemInterface, QStringLiteral("Activate"), {0, 0});
    QTest::qWait(100);
    EXPECT_TRUE(window_->isVisible());
}

TEST_F(TraySni, MenuLabelsArePlainAndShortcutsAreProperties)
{
    const QString menuPath = ItemProperty("Menu").value<QDBusObjectPath>().path();
    const QDBusMessage reply = Call(menuPath, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("GetLayout"),
                                    {0, -1, QStringList{}});
    ASSERT_EQ(reply.arguments().size(), 2);
    QMap<QString, QString> items;
    Collect(ReadNode(reply.arguments().at(1).value<QDBusArgument>()), items);
    const QMap<QString, QString> expected{
        {"_Main Window", ""},
        {"_Deliver Now!", "Control+D"},
        {"S_top", "Control+T"},
        {"C_lear", ""},
        {"Clear Error LOG _File", ""},
        {"Clear LOG _Window", ""},
        {"_Setup ...", "Control+S"},
        {"_Close", ""},
    };
    EXPECT_EQ(items, expected);
}

// Over a whole cycle the panel is told of two icons: busy, then idle again.
TEST_F(TraySni, ACycleChangesTheIconTwice)
{
    TSignalCounter icons;
    Listen("NewIcon", icons);
    form_->SetTrayState(TTrayIconState::tsAnimated);
    EXPECT_FALSE(window_->TrayIcon()->Animating());
    QTest::qWait(1000);  // ten frames' time of a docked icon
    form_->SetTrayState(TTrayIconState::tsEnabled);
    EXPECT_TRUE(QTest::qWaitFor([&] { return icons.Count >= 2; }, 3000));
    QTest::qWait(200);
    EXPECT_EQ(icons.Count, 2);
}

// A problem goes out as a critical desktop notification and turns the item
// to NeedsAttention; clicking the notification brings the window.
TEST_F(TraySni, NotifyAsksForAttention)
{
    TSignalCounter status;
    Listen("NewStatus", status);
    const qsizetype before = gWatcher->Notifications().size();
    window_->hide();
    window_->TrayIcon()->Notify(QStringLiteral("Delivery failed"), QStringLiteral("550 5.1.1 <anna@example.org>: User unknown & gone"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return status.Count > 0; }, 3000));
    EXPECT_EQ(status.Last, QStringLiteral("NeedsAttention"));
    EXPECT_EQ(ItemProperty("Status").toString(), QStringLiteral("NeedsAttention"));

    ASSERT_TRUE(QTest::qWaitFor([&] { return gWatcher->Notifications().size() > before; }, 3000));
    const TSentNotification shown = gWatcher->Notifications().last();
    EXPECT_EQ(shown.summary, QStringLiteral("Delivery failed"));
    // The body is markup to the notification server: the address is escaped, not taken for a tag.
    EXPECT_EQ(shown.body, QStringLiteral("550 5.1.1 &lt;anna@example.org&gt;: User unknown &amp; gone"));
    EXPECT_EQ(shown.urgency, 2);  // critical
    EXPECT_EQ(shown.timeout, TTrayIcon::kAttentionTime);
    EXPECT_FALSE(window_->isVisible());
    gWatcher->ClickNotification();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window_->isVisible(); }, 3000));
}

// The panel going away, in both ways a desktop has it go, brings the hidden
// window back; while the panel is there the window stays hidden.
TEST_F(TraySni, TheWindowComesBackWhenThePanelGoes)
{
    for (const bool watcherLeaves : {false, true}) {
        SCOPED_TRACE(watcherLeaves ? "the watcher leaves the bus" : "the panel unregisters");
        window_->hide();
        gWatcher->SetHost(true);  // a host change that leaves one
        QTest::qWait(200);
        EXPECT_FALSE(window_->isVisible());
        if (watcherLeaves)
            gWatcher->Leave();
        else
            gWatcher->SetHost(false);
        EXPECT_TRUE(QTest::qWaitFor([&] { return window_->isVisible(); }, 3000));
        gWatcher->Return();
        gWatcher->SetHost(true);
        EXPECT_TRUE(QTest::qWaitFor([&] { return window_->TrayIcon()->Available(); }, 3000));
    }
}

}  // namespace
}  // namespace fervane::app

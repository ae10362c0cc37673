#pragma once

#include "app/FormView.h"

#include <QMainWindow>

class QAction;
class QKeySequence;
class QLabel;
class QMenu;
class QPlainTextEdit;

namespace fervane::app {

class TLogLines;
class TQuorForm;
class TStatusView;
class TTrayIcon;

// Makes a plain text view show the lines of `lines` and stay on the newest.
void FollowLogLines(TLogLines& lines, QPlainTextEdit* view);

// The main window of a run on the desktop: shows a delivery form (its log
// lines, the mailboxes' status, the cycle's state in the status bar and the
// notification area) and gives its commands as menus. The form is not owned
// and outlives the window.
class TMainWindow : public QMainWindow, public TFormView {
    Q_OBJECT
public:
    explicit TMainWindow(TQuorForm& form, QWidget* parent = nullptr);
    ~TMainWindow() override;

    TQuorForm& Form() const { return FForm; }

    QPlainTextEdit* memLog() const { return FLogView; }
    TStatusView* StatusView() const { return FStatusView; }
    TTrayIcon* TrayIcon() const { return FTrayIcon; }
    QAction* Action(const char* name) const;  // a menu item by its name (mitDeliver, pmitStop, ...)
    QMenu* PopupMenu1() const { return FPopupMenu; }
    QAction* DefaultActionsItem() const { return FDefaultItem; }

    void pmitShowMainClick();
    // The notification area went away: a window hidden in it shows again.
    void TrayGone();
    // What minimising does where there is a notification area.
    void HideToTray();

    // TFormView
    void MenusChanged() override;
    void TrayStateChanged() override;
    int Ask(const std::string& text, int flags) override;
    void CloseDialogs() override;
    void FormClosed() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void BuildMenus();
    // One menu item calling `handler` of the form.
    QAction* AddItem(QMenu* menu, const char* name, const QString& caption, const QKeySequence& key,
                     void (TQuorForm::*handler)());
    // The cycle's items (Deliver ... Close), named with `prefix`: "mit" in
    // the Actions menu, "pmit" in the tray's menu.
    void AddCycleItems(QMenu* menu, const std::string& prefix);

    TQuorForm& FForm;
    QPlainTextEdit* FLogView = nullptr;
    TStatusView* FStatusView = nullptr;
    QLabel* FStatusPanel = nullptr;
    TTrayIcon* FTrayIcon = nullptr;
    QMenu* FActionsMenu = nullptr;
    QAction* FDefaultItem = nullptr;
    QMenu* FPopupMenu = nullptr;
    bool FCentred = false;
};

}  // namespace fervane::app

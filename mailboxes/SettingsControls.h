#pragma once

#include <algorithm>
#include <string>
#include <vector>

// Value holders for the setup dialog's controls. Each setting keeps the value
// and the conversions its control gives it; the dialog's widgets show and
// edit these values.
namespace fervane::mailboxes {

class TPOP3Box;

struct TEditControl {
    std::string Text;
    bool Enabled = true;
};

struct TCheckControl {
    bool Checked = false;
    bool Enabled = true;
};

// A label that is enabled together with the field it names.
struct TLabelControl {
    bool Enabled = true;
};

struct TButtonControl {
    bool Enabled = true;
};

// A spin edit keeps its value within its bounds.
struct TSpinEditControl {
    int MinValue = 0;
    int MaxValue = 0;
    int Value() const { return value_; }
    void SetValue(int value) { value_ = MaxValue > MinValue ? std::clamp(value, MinValue, MaxValue) : value; }
    bool Enabled = true;

private:
    int value_ = 0;
};

// A list box of texts, each with an attached mailbox (not owned).
struct TListBoxControl {
    std::vector<std::string> Items;
    std::vector<TPOP3Box*> Objects;
    int ItemIndex = -1;  // the selected entry, -1 for none
    int UpdateCount = 0;  // > 0 while redrawing is held back

    void Clear()
    {
        Items.clear();
        Objects.clear();
        ItemIndex = -1;
    }
    int Add(const std::string& text, TPOP3Box* object = nullptr)
    {
        Items.push_back(text);
        Objects.push_back(object);
        return static_cast<int>(Items.size()) - 1;
    }
    void Delete(int index)
    {
        if (index < 0 || index >= static_cast<int>(Items.size()))
            return;
        Items.erase(Items.begin() + index);
        Objects.erase(Objects.begin() + index);
        if (ItemIndex >= static_cast<int>(Items.size()))
            ItemIndex = static_cast<int>(Items.size()) - 1;
    }
};

// The pages of the setup dialog.
enum class TSetupPage { tstMain, tstPOP3, tstAdvanced, tstAbout };

}  // namespace fervane::mailboxes

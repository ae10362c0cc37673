#pragma once

#include <memory>
#include <string>
#include <vector>

namespace fervane::mailboxes {

class TPOP3Box;

// A list whose entries are removed only through operations that may free them.
class TBaseList {
public:
    virtual ~TBaseList() = default;
    virtual void DeleteItem(int index) = 0;
    virtual void ClearItems() = 0;
    virtual int Count() const = 0;
};

// The owning list of mailboxes, in the order of their sections in the file.
class TBoxList : public TBaseList {
public:
    TBoxList();
    ~TBoxList() override;

    // Takes ownership; returns the new entry's index.
    int Add(std::unique_ptr<TPOP3Box> box);
    TPOP3Box* Items(int index) const;
    int IndexOf(const TPOP3Box* box) const;
    int Count() const override { return static_cast<int>(boxes_.size()); }
    bool Empty() const { return boxes_.empty(); }

    // Destroys the mailbox at `index`, the ones behind it move up; an index
    // outside the list does nothing.
    void DeleteItem(int index) override;
    // Destroys every mailbox and releases the storage.
    void ClearItems() override;

    auto begin() const { return boxes_.begin(); }
    auto end() const { return boxes_.end(); }

private:
    std::vector<std::unique_ptr<TPOP3Box>> boxes_;
};

// The section names of the mailboxes, each with its mailbox (not owned),
// and the one selected.
struct TBoxSections {
    std::vector<std::string> Items;
    std::vector<TPOP3Box*> Objects;
    int ItemIndex = -1;  // the selected entry, -1 for none

    void Clear()
    {
        Items.clear();
        Objects.clear();
        ItemIndex = -1;
    }
    void Add(const std::string& text, TPOP3Box* object = nullptr)
    {
        Items.push_back(text);
        Objects.push_back(object);
    }
};

}  // namespace fervane::mailboxes

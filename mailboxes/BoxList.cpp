/*
 * Owns the mailboxes in list order, so removing an entry destroys it, invalidates pointers Items
 * gave out for it and shifts later indexes down by one.
 */
#include "mailboxes/BoxList.h"

#include "mailboxes/POP3Box.h"

namespace fervane::mailboxes {

// Defined here, where TPOP3Box is a complete type, as destroying the unique_ptr entries requires.
TBoxList::TBoxList() = default;

TBoxList::~TBoxList()
{
    ClearItems();
}

int TBoxList::Add(std::unique_ptr<TPOP3Box> box)
{
    boxes_.push_back(std::move(box));
    return Count() - 1;
}

TPOP3Box* TBoxList::Items(int index) const
{
    if (index < 0 || index >= Count())
        return nullptr;
    return boxes_[static_cast<std::size_t>(index)].get();
}

int TBoxList::IndexOf(const TPOP3Box* box) const
{
    for (int i = 0; i < Count(); ++i)
        if (boxes_[static_cast<std::size_t>(i)].get() == box)
            return i;
    return -1;
}

void TBoxList::DeleteItem(int index)
{
    if (index < 0 || index >= Count())
        return;
    boxes_.erase(boxes_.begin() + index);
}

void TBoxList::ClearItems()
{
    // In list order, like deleting the first entry until none is left.
    for (auto& box : boxes_)
        box.reset();
    boxes_.clear();
    boxes_.shrink_to_fit();
}

}  // namespace fervane::mailboxes

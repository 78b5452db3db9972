// A NameWalk: the feed read ahead, and the fallback to a Recordset in place from where it
// stood.

#include "clean/Walk.h"

#include "db/Database.h"
#include "db/Error.h"
#include "db/NameFeed.h"

namespace clean {

NameWalk::NameWalk(db::Database& database, Texts texts)
    : db_(database), texts_(std::move(texts)) {}

NameWalk::~NameWalk() = default;

bool NameWalk::readAhead() {
    if (texts_.aheadFrom.empty())
        return false;
    try {
        feed_ = std::make_unique<db::NameFeed>(db_, "Card_Name", texts_.first, texts_.aheadFrom,
                                               texts_.aheadAfter);
    } catch (const db::Error&) {
        return false;
    }
    return true;
}

void NameWalk::stopReadingAhead() noexcept {
    feed_.reset();
}

void NameWalk::begin(bool first, const std::optional<db::Value>& from) {
    first_ = first;
    if (feed_ && readFed(false))
        return;
    openInPlace(from ? std::optional<db::ValueView>(from->view()) : std::nullopt);
}

void NameWalk::openInPlace(std::optional<db::ValueView> from) {
    rows_.reset();
    name_.reset();
    past_.reset();
    on_ = false;
    if (from)
        rows_ = db_.OpenRecordset(texts_.from, {db::Value::of(*from)});
    else if (first_)
        rows_ = db_.OpenRecordset(texts_.first);
    if (!rows_)
        return;
    name_ = rows_->Fields().Item("Card_Name");
    // Every column is read once on the first row, before any view of it is taken: reading a
    // column for the first time starts the cursor afresh.
    if (from && texts_.past)
        past_ = rows_->Fields().Item("past");
    if (!rows_->AtEnd()) {
        name_->view();
        if (past_)
            past_->view();
    }
    readInPlace();
}

void NameWalk::readInPlace() {
    on_ = !rows_->AtEnd();
    if (on_)
        view_ = name_->view();
}

// The name the feed stands on (before its first: its first), or the next one; false once the
// feed has failed and is gone.
bool NameWalk::readFed(bool advance) {
    try {
        const db::ValueView* read = advance ? feed_->next() : feed_->current();
        on_ = read != nullptr;
        if (on_)
            view_ = *read;
        return true;
    } catch (const db::Error&) {
        feed_.reset();
        return false;
    }
}

void NameWalk::next(std::optional<db::ValueView> from) {
    if (feed_) {
        if (!readFed(true))
            openInPlace(from);
        return;
    }
    if (!rows_) {
        on_ = false;
        return;
    }
    rows_->MoveNext();
    readInPlace();
}

bool NameWalk::after(const db::Value& from) {
    if (!feed_ && past_)
        return past_->view().asInteger() != 0;
    return std::is_gt(db::ValueView::compare(view_, from.view()));
}

void NameWalk::reread() {
    if (on_ && !feed_ && name_)
        view_ = name_->view();
}

void NameWalk::end() noexcept {
    rows_.reset();
    name_.reset();
    past_.reset();
}

void NameWalk::restart(const std::optional<db::Value>& from) {
    if (feed_)
        feed_->restart(from);
}

} // namespace clean

/*
 * Keeps an ordered list of names in a list widget and enables the buttons around it to suit the
 * selection. A name's bytes travel inside its list item, so moving the item moves them too. The
 * editing methods emit Changed last, when the list is complete again and a listener may call
 * Names; SetNames does not emit it, so loading does not count as an edit.
 */
#include "setup/pages/name_list.h"

#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>

#include "setup/pages/byte_text.h"

namespace bx::setup {
namespace {
// Each entry keeps the bytes it was read as; its text is what it shows.
constexpr int BytesRole = Qt::UserRole;

QListWidgetItem* NewItem(const std::string& name) {
    auto* item = new QListWidgetItem(ShownText(name));
    item->setData(BytesRole, QByteArray(name.data(), static_cast<qsizetype>(name.size())));
    return item;
}

std::string BytesOf(const QListWidgetItem* item) {
    // A named local, because the view passed on points into it and must stay valid during the
    // call.
    QByteArray stored = item->data(BytesRole).toByteArray();
    return StoredBytes(item->text(), std::string_view(stored.constData(), static_cast<size_t>(stored.size())));
}
}  // namespace

bool PlainName(const std::string& name) {
    // Read as unsigned: where char is signed, bytes from 0x80 up would be negative and be refused
    // as control characters. An empty name passes.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

NameList::NameList(QListWidget* list, QPushButton* promote, std::vector<QPushButton*> selectionButtons)
    : QObject(list), list_(list), promote_(promote), selectionButtons_(std::move(selectionButtons)) {
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    connect(list_, &QListWidget::itemSelectionChanged, this, &NameList::UpdateButtons);
    connect(promote_, &QPushButton::clicked, this, &NameList::PromoteSelected);
    list_->installEventFilter(this);
    UpdateButtons();
}

bool NameList::eventFilter(QObject* watched, QEvent* event) {
    // The Delete key removes the selected name, as the Delete button does.
    if (watched == list_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete && SelectedRow() >= 0) {
        // With nothing selected the key is not taken and goes on to the list.
        RemoveSelected();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

int NameList::SelectedRow() const {
    // Goes by the selection, not the current row: the keyboard's current entry may be unselected.
    auto selected = list_->selectedItems();
    return selected.isEmpty() ? -1 : list_->row(selected.first());
}

void NameList::UpdateButtons() {
    int row = SelectedRow();
    promote_->setEnabled(row > 0);
    for (QPushButton* button : selectionButtons_) button->setEnabled(row >= 0);
}

void NameList::SetNames(const std::vector<std::string>& names) {
    list_->clear();
    for (const auto& name : names) list_->addItem(NewItem(name));
    UpdateButtons();
}

std::vector<std::string> NameList::Names() const {
    std::vector<std::string> names;
    for (int i = 0; i < list_->count(); ++i) names.push_back(BytesOf(list_->item(i)));
    return names;
}

std::optional<std::string> NameList::Selected() const {
    int row = SelectedRow();
    if (row < 0) return std::nullopt;
    return BytesOf(list_->item(row));
}

QString NameList::SelectedText() const {
    int row = SelectedRow();
    return row < 0 ? QString() : list_->item(row)->text();
}

void NameList::InsertAfterSelected(const std::string& name, bool atEndWhenNoneSelected) {
    int selected = SelectedRow();
    // With three names and row 1 selected the new one becomes row 2; with none selected, row 3 or
    // row 0.
    int row = selected >= 0 ? selected + 1 : atEndWhenNoneSelected ? list_->count() : 0;
    list_->insertItem(row, NewItem(name));
    list_->setCurrentRow(row);
    emit Changed();
}

void NameList::ReplaceSelected(const std::string& name) {
    int row = SelectedRow();
    if (row < 0) return;
    // takeItem gives up the list's ownership, hence the delete. A new item is made so that the old
    // bytes go with the old text.
    delete list_->takeItem(row);
    list_->insertItem(row, NewItem(name));
    list_->setCurrentRow(row);
    emit Changed();
}

void NameList::RemoveSelected() {
    int row = SelectedRow();
    if (row < 0) return;
    delete list_->takeItem(row);
    // Nothing stays selected: the buttons wait for the next choice.
    list_->setCurrentRow(-1);
    list_->clearSelection();
    UpdateButtons();
    emit Changed();
}

void NameList::PromoteSelected() {
    int row = SelectedRow();
    if (row <= 0) return;
    QListWidgetItem* item = list_->takeItem(row);
    // In A, B, C with C selected, C is taken from row 2 and put at row 1, giving A, C, B.
    list_->insertItem(row - 1, item);
    list_->setCurrentRow(row - 1);
    emit Changed();
}

}  // namespace bx::setup

#include "setup/pages/name_list.h"

#include <QListWidget>
#include <QPushButton>

namespace bx::setup {

bool PlainName(const std::string& name) {
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

NameList::NameList(QListWidget* list, QPushButton* promote, std::vector<QPushButton*> selectionButtons)
    : QObject(list), list_(list), promote_(promote), selectionButtons_(std::move(selectionButtons)) {
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    connect(list_, &QListWidget::itemSelectionChanged, this, &NameList::UpdateButtons);
    connect(promote_, &QPushButton::clicked, this, &NameList::PromoteSelected);
    UpdateButtons();
}

int NameList::SelectedRow() const {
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
    for (const auto& name : names) list_->addItem(QString::fromStdString(name));
    UpdateButtons();
}

std::vector<std::string> NameList::Names() const {
    std::vector<std::string> names;
    for (int i = 0; i < list_->count(); ++i) names.push_back(list_->item(i)->text().toStdString());
    return names;
}

std::optional<std::string> NameList::Selected() const {
    int row = SelectedRow();
    if (row < 0) return std::nullopt;
    return list_->item(row)->text().toStdString();
}

void NameList::InsertAfterSelected(const std::string& name) {
    int row = SelectedRow() + 1;  // 0 (the top) when nothing is selected
    list_->insertItem(row, QString::fromStdString(name));
    list_->setCurrentRow(row);
    emit Changed();
}

void NameList::ReplaceSelected(const std::string& name) {
    int row = SelectedRow();
    if (row < 0) return;
    list_->item(row)->setText(QString::fromStdString(name));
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
    list_->insertItem(row - 1, item);
    list_->setCurrentRow(row - 1);
    emit Changed();
}

}  // namespace bx::setup

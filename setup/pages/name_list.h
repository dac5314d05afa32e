#pragma once
// An ordered list of names with the buttons that act on the selected one:
// Promote (enabled when the selection is not the first entry) and others
// enabled whenever a name is selected. Used by the Domains page and the
// domain editor.
#include <QObject>
#include <optional>
#include <string>
#include <vector>

class QListWidget;
class QPushButton;

namespace bx::setup {

// False for a name with control characters: a NUL would cut the stored
// list at that place, and the others cannot be part of a host name.
bool PlainName(const std::string& name);

class NameList : public QObject {
    Q_OBJECT
public:
    // The list widget becomes the parent of this object.
    NameList(QListWidget* list, QPushButton* promote, std::vector<QPushButton*> selectionButtons);
    QListWidget* List() const { return list_; }
    QPushButton* Promote() const { return promote_; }
    const std::vector<QPushButton*>& SelectionButtons() const { return selectionButtons_; }

    // Names are bytes as stored: each shows readably (byte_text.h) and comes
    // back as the same bytes while its entry is unchanged.
    void SetNames(const std::vector<std::string>& names);
    std::vector<std::string> Names() const;
    std::optional<std::string> Selected() const;
    // The selected name as it is shown.
    QString SelectedText() const;
    // Just after the selected name, or (none selected) at the top or, with
    // atEndWhenNoneSelected, at the end; selects it.
    void InsertAfterSelected(const std::string& name, bool atEndWhenNoneSelected = false);
    void ReplaceSelected(const std::string& name);
    void RemoveSelected();
    void PromoteSelected();

signals:
    // Insert, replace, remove or promote changed the list.
    void Changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void UpdateButtons();
    int SelectedRow() const;
    QListWidget* list_;
    QPushButton* promote_;
    std::vector<QPushButton*> selectionButtons_;
};

}  // namespace bx::setup

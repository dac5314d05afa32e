#pragma once
// What every notebook page shares: labels from the current language, the
// page font, the font menu of its context menu, and its save at close.
#include <QString>
#include <QStringList>
#include <QWidget>
#include <optional>
#include <string_view>


class QFont;

namespace bx::setup {

// Font groups under application "Font" in the Setup settings file.
enum class FontGroup { None = 0, MainNotebook = 1, DomainEditor = 2 };

// The text of a label key in the current language, as a QString.
QString PageText(std::string_view key, std::string_view a = {}, std::string_view b = {});

// Gives every entry, list and box below root that a label names (its buddy)
// the label's text as its accessible name, so that a screen reader says
// what the field holds. Called again after every relabelling.
void NameBuddies(QWidget* root);

// Runs the font dialog (through the modal seam) starting at `current`;
// nullopt when the user cancelled.
std::optional<QFont> AskFont(QWidget* parent, const QFont& current);

class NotebookPage : public QWidget {
    Q_OBJECT
public:
    explicit NotebookPage(QWidget* parent = nullptr);
    virtual void SetLabels() = 0;
    virtual void SavePage() {}
    // What the page cannot save as it stands (an emptied number field...),
    // one text each; empty when everything can be saved.
    virtual QStringList Problems() const { return {}; }
    void SetPageFont(const QFont& font);

public slots:
    // The font menu's action: the font dialog, then the font is stored and
    // spread to every page.
    void ChangeFont();

signals:
    // Posted (queued) by the Basic page after the language was switched.
    void LanguageChanged();
    // The user gave window (this page, or a dialog of it) a new font of group.
    void FontChanged(QWidget* window, FontGroup group);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    bool fontChanging_ = false;  // the font dialog or its store is running
};

}  // namespace bx::setup

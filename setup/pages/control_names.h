/*
 * Holds the setup dialogs' control names as compile-time constants and puts them on Qt objects.
 * Named uses just the name; the id stays in the table and does not reach the object. Since it
 * returns the object it was given, a control can be created, named and stored in one expression.
 */
#pragma once
// One table from the dialogs' numeric ids to the object names by which the
// controls are found (tests, screenshots): "<dialog>.<control>", lower case.
#include <string_view>

#include <QObject>
#include <QString>

namespace bx::setup {

// The name is the key to search by: it is unique in the table, while the id 0 is shared by several
// entries. The views point at string literals, so they stay valid for the whole run.
struct ControlName {
    int id;
    std::string_view name;
};

namespace controls {
// Main notebook (dialog 200).
inline constexpr ControlName Notebook{200, "notebook"};
// The part before the dot repeats the name of the dialog's own entry, here "notebook".
inline constexpr ControlName NotebookTabs{201, "notebook.tabs"};
inline constexpr ControlName FontDialog{0, "notebook.fontdialog"};
// Basic page (dialog 300).
inline constexpr ControlName BasicPage{300, "basic"};
// The object name ends in "serverlabel" although the constant ends in ServerGroup. A search by
// object name needs the string, not the constant's spelling.
inline constexpr ControlName BasicServerGroup{303, "basic.serverlabel"};
inline constexpr ControlName BasicPortLabel{307, "basic.portlabel"};
inline constexpr ControlName BasicPort{312, "basic.port"};
// Ids do not follow the order of the controls: this label has 317 and its entry 316, while the
// port's label has 307 and its entry 312. Pair them by name, never by counting.
inline constexpr ControlName BasicTimeoutLabel{317, "basic.timeoutlabel"};
inline constexpr ControlName BasicTimeout{316, "basic.timeout"};
inline constexpr ControlName BasicMaxClientsLabel{311, "basic.maxclientslabel"};
inline constexpr ControlName BasicMaxClients{309, "basic.maxclients"};
inline constexpr ControlName BasicResolveIP{318, "basic.resolveip"};
inline constexpr ControlName BasicLanguageLabel{314, "basic.languagelabel"};
inline constexpr ControlName BasicLanguage{315, "basic.language"};
// The id 0 does not identify this control, as the font dialog and the domains notice carry it too.
inline constexpr ControlName BasicHint{0, "basic.hint"};
// Domains page (dialog 1550).
inline constexpr ControlName DomainsPage{1550, "domains"};
inline constexpr ControlName DomainsLabel{1551, "domains.label"};
inline constexpr ControlName DomainsList{1552, "domains.list"};
inline constexpr ControlName DomainsAdd{1553, "domains.add"};
// The ids here are out of sequence: 1558 and 1557 stand between 1553 and 1554.
inline constexpr ControlName DomainsRename{1558, "domains.rename"};
inline constexpr ControlName DomainsEdit{1557, "domains.edit"};
inline constexpr ControlName DomainsPromote{1554, "domains.promote"};
inline constexpr ControlName DomainsDelete{1555, "domains.delete"};
inline constexpr ControlName DomainsExplain{1556, "domains.explain"};
inline constexpr ControlName DomainsNotice{0, "domains.notice"};
// Logging page (dialog 1900).
inline constexpr ControlName LoggingPage{1900, "logging"};
// Both group boxes of this page drop the word "group" from their object names: "logging.transfer"
// and "logging.transaction".
inline constexpr ControlName LoggingTransferGroup{1901, "logging.transfer"};
inline constexpr ControlName LoggingCommonLog{1907, "logging.commonlog"};
inline constexpr ControlName LoggingCommonLogName{1908, "logging.commonlogname"};
inline constexpr ControlName LoggingTransactionGroup{1902, "logging.transaction"};
inline constexpr ControlName LoggingDetailedLogTo{1912, "logging.detailedlogto"};
inline constexpr ControlName LoggingDisk{1913, "logging.disk"};
inline constexpr ControlName LoggingScreen{1914, "logging.screen"};
inline constexpr ControlName LoggingPipe{1916, "logging.pipe"};
inline constexpr ControlName LoggingSyslog{1917, "logging.syslog"};
inline constexpr ControlName LoggingExtra{1918, "logging.extra"};
inline constexpr ControlName LoggingTransLogNameLabel{1915, "logging.translognamelabel"};
inline constexpr ControlName LoggingTransLogName{1911, "logging.translogname"};
inline constexpr ControlName LoggingSyslogHostLabel{1919, "logging.sysloghostlabel"};
inline constexpr ControlName LoggingSyslogHost{1920, "logging.sysloghost"};
// About page (dialog 500).
inline constexpr ControlName AboutPage{500, "about"};
inline constexpr ControlName About1{501, "about.1"};
inline constexpr ControlName About2{502, "about.2"};
inline constexpr ControlName About3{503, "about.3"};
// The digit in the name is not an offset from the dialog's id: number 4 has id 506, not 504.
inline constexpr ControlName About4{506, "about.4"};
// One-line dialog (dialog 700).
inline constexpr ControlName OneLine{700, "oneline"};
inline constexpr ControlName OneLineText{701, "oneline.text"};
inline constexpr ControlName OneLineOK{702, "oneline.ok"};
// Domain editor (dialog 800).
inline constexpr ControlName DomainEditor{800, "domaineditor"};
inline constexpr ControlName DomainEditorRootLabel{801, "domaineditor.rootlabel"};
inline constexpr ControlName DomainEditorRoot{802, "domaineditor.root"};
inline constexpr ControlName DomainEditorCGIDirLabel{803, "domaineditor.cgidirlabel"};
inline constexpr ControlName DomainEditorCGIDir{804, "domaineditor.cgidir"};
inline constexpr ControlName DomainEditorOK{805, "domaineditor.ok"};
inline constexpr ControlName DomainEditorCancel{806, "domaineditor.cancel"};
inline constexpr ControlName DomainEditorHostsLabel{807, "domaineditor.hostslabel"};
inline constexpr ControlName DomainEditorHosts{808, "domaineditor.hosts"};
// The prefix keeps this apart from "domains.add", so both can be searched for in one object tree.
inline constexpr ControlName DomainEditorAdd{809, "domaineditor.add"};
inline constexpr ControlName DomainEditorPromote{810, "domaineditor.promote"};
inline constexpr ControlName DomainEditorDelete{811, "domaineditor.delete"};
}  // namespace controls

// Sets the object name; returns the object for chaining.
template <class T>
T* Named(T* object, const ControlName& control) {
    // The length is passed along because a string_view need not end in a NUL. The object must not
    // be null; its ownership does not change, and T keeps its exact type, so a QLabel* comes back
    // as a QLabel*.
    object->setObjectName(QString::fromLatin1(control.name.data(), static_cast<int>(control.name.size())));
    return object;
}

}  // namespace bx::setup

/*
 * Constant table that ties each Setup window and control to a dotted text name and a number, plus
 * one converter that turns an entry into the QString form Qt uses for object names. The entries
 * are compile-time values that share one type, and AllControlNames copies them by hand in the
 * order of their declaration, so a new constant stays out of searches and uniqueness checks until
 * it is added there too. Nothing here creates or names a widget; code that builds one has to apply
 * the name itself. The compiler checks neither that names are unique nor that a control's prefix
 * matches its dialog.
 */
#pragma once
// Object names of Setup's windows and controls ("<dialog>.<control>", lower
// case), each beside the numeric id its dialog had, so that a test, a
// screenshot or a bug report can name a control in either form.
#include <array>
#include <string_view>

#include <QString>

namespace bx::setup {

// A plain aggregate, so the entries can be written as {id, name} and evaluated at compile time.
// The members are filled by position: a new member placed before or between these two would shift
// the initializers of every entry.
struct ControlName {
    // Zero is shared by many entries, so it identifies none of them. A search of AllControlNames
    // for id 0 would stop at opening.label, simply the first such entry; a lookup by number has to
    // rule out 0 beforehand. The nonzero ids are all different across the dialogs.
    int id;  // the dialog or control id; 0 where the control had none (tabs, titles)
    // Views a string literal, which lives as long as the program, so copying an entry into
    // AllControlNames or elsewhere is cheap and leaves nothing dangling. An entry built from a
    // temporary std::string would not have that guarantee.
    std::string_view name;
};

// Builds a new QString on each call, so the result does not depend on the entry afterwards.
// Comparing the result with a widget's objectName() is case-sensitive, which is why the lower-case
// spelling matters.
inline QString ObjectName(const ControlName& control) {
    // The length is passed explicitly because a string_view need not end in a zero byte. Latin-1
    // maps each byte to one character, which is exact for the ASCII names used here; a name with
    // UTF-8 bytes beyond ASCII would come out garbled. The cast turns the unsigned size into Qt's
    // signed length type.
    return QString::fromLatin1(control.name.data(), static_cast<qsizetype>(control.name.size()));
}

namespace ui {
// Opening window (dialog 100).
inline constexpr ControlName Opening{100, "opening"};
// From here on the part before the first dot repeats the name of the window's own entry, as
// "opening" does in "opening.remote". That prefix lets short words such as "cancel" or "help"
// recur in other windows without clashing.
inline constexpr ControlName OpeningRemote{103, "opening.remote"};
inline constexpr ControlName OpeningLocal{105, "opening.local"};
inline constexpr ControlName OpeningSetup{106, "opening.setup"};
inline constexpr ControlName OpeningExit{107, "opening.exit"};
inline constexpr ControlName OpeningGo{108, "opening.go"};
inline constexpr ControlName OpeningStatus{109, "opening.status"};
inline constexpr ControlName OpeningLabel{0, "opening.label"};  // above the choice
inline constexpr ControlName OpeningCancel{0, "opening.cancel"};  // while connecting and reading
inline constexpr ControlName OpeningCreate{0, "opening.create"};  // create a missing remote file?
inline constexpr ControlName OpeningHelp{0, "opening.help"};
// "Remote server details" (dialog 900).
inline constexpr ControlName Remote{900, "remote"};
inline constexpr ControlName RemoteDirectory{903, "remote.directory"};
// A label and its field are separate entries, here 904 and 903. Code that wants to type or read a
// value needs the field's entry, since the label's name finds only the caption.
inline constexpr ControlName RemoteDirLabel{904, "remote.dirlabel"};
inline constexpr ControlName RemoteSave{909, "remote.save"};
inline constexpr ControlName RemotePassword{910, "remote.password"};
inline constexpr ControlName RemotePassLabel{911, "remote.passlabel"};
inline constexpr ControlName RemotePort{912, "remote.port"};
inline constexpr ControlName RemotePortLabel{913, "remote.portlabel"};
inline constexpr ControlName RemoteHost{914, "remote.host"};
inline constexpr ControlName RemoteHostLabel{915, "remote.hostlabel"};
inline constexpr ControlName RemoteNote{0, "remote.note"};  // keyring notice (no id of its own)
// Main notebook (dialog 200, notebook control 201).
inline constexpr ControlName Notebook{200, "notebook"};
inline constexpr ControlName NotebookTabs{201, "notebook.tabs"};
// The constant lacks the Notebook prefix although its name starts with "notebook.", so a search
// for constants by that prefix misses it.
inline constexpr ControlName FontDialog{0, "notebook.fontdialog"};  // the pages' font menu
inline constexpr ControlName NotebookStatus{0, "notebook.status"};    // how and when the edits are saved
inline constexpr ControlName NotebookDiscard{0, "notebook.discard"};  // close without saving
inline constexpr ControlName NotebookDiscardAsk{0, "notebook.discardask"};
inline constexpr ControlName NotebookCancel{0, "notebook.cancel"};  // while saving
inline constexpr ControlName NotebookHelp{0, "notebook.help"};
inline constexpr ControlName NotebookProblems{0, "notebook.problems"};  // values that cannot be saved, at close
// The name has three parts because "notebook.problems" is itself an entry with controls beneath
// it. Code that splits a name must not assume a single dot: cutting at the first one gives
// "notebook" and "problems.save", cutting at the last gives "notebook.problems" and "save".
inline constexpr ControlName NotebookProblemsSave{0, "notebook.problems.save"};
inline constexpr ControlName NotebookProblemsBack{0, "notebook.problems.back"};
// Saving at close: a file changed meanwhile, a write that failed.
inline constexpr ControlName Conflict{0, "conflict"};
inline constexpr ControlName ConflictOverwrite{0, "conflict.overwrite"};
inline constexpr ControlName ConflictBack{0, "conflict.back"};
// A top-level name without a dot can still have id 0, as with "conflict" and "help". The missing
// dot marks a window or page entry; a nonzero id does not.
inline constexpr ControlName SaveFailed{0, "savefailed"};
inline constexpr ControlName SaveFailedRetry{0, "savefailed.retry"};
inline constexpr ControlName SaveFailedCopy{0, "savefailed.copy"};
inline constexpr ControlName SaveFailedDiscard{0, "savefailed.discard"};
// Basic page (dialog 300).
inline constexpr ControlName Basic{300, "basic"};
inline constexpr ControlName BasicServerLabel{303, "basic.serverlabel"};
inline constexpr ControlName BasicPortLabel{307, "basic.portlabel"};
inline constexpr ControlName BasicMaxClients{309, "basic.maxclients"};
// The distance between a field's id and its label's is not fixed: the label is 311 for field 309,
// but 307 for port field 312 and 314 for language field 315. Neither id can be computed from the
// other.
inline constexpr ControlName BasicMaxClientsLabel{311, "basic.maxclientslabel"};
inline constexpr ControlName BasicPort{312, "basic.port"};
inline constexpr ControlName BasicLanguageLabel{314, "basic.languagelabel"};
inline constexpr ControlName BasicLanguage{315, "basic.language"};
inline constexpr ControlName BasicTimeout{316, "basic.timeout"};
inline constexpr ControlName BasicTimeoutLabel{317, "basic.timeoutlabel"};
inline constexpr ControlName BasicResolveIP{318, "basic.resolveip"};
inline constexpr ControlName BasicHint{0, "basic.hint"};  // a typed number refused
// The secure server (server 1) and the listening family; no ids of their own.
inline constexpr ControlName BasicHTTPS{0, "basic.https"};
inline constexpr ControlName BasicSecurePortLabel{0, "basic.secureportlabel"};
inline constexpr ControlName BasicSecurePort{0, "basic.secureport"};
inline constexpr ControlName BasicTLSCertificateLabel{0, "basic.tlscertificatelabel"};
inline constexpr ControlName BasicTLSCertificate{0, "basic.tlscertificate"};
inline constexpr ControlName BasicTLSKeyLabel{0, "basic.tlskeylabel"};
inline constexpr ControlName BasicTLSKey{0, "basic.tlskey"};
inline constexpr ControlName BasicIPv4Only{0, "basic.ipv4only"};
// About page (dialog 500).
inline constexpr ControlName About{500, "about"};
inline constexpr ControlName About1{501, "about.1"};
inline constexpr ControlName About2{502, "about.2"};
inline constexpr ControlName About3{503, "about.3"};
// The digit in the name is a running number, not an offset from the page's id: 1 to 3 go with 501
// to 503, but 4 goes with 506.
inline constexpr ControlName About4{506, "about.4"};
// One-line dialog (dialog 700).
inline constexpr ControlName Help{0, "help"};  // the manual's window (F1)
inline constexpr ControlName HelpText{0, "help.text"};

// Id 700 belongs to this entry and its controls, not to the help window declared just before it,
// which has no number.
inline constexpr ControlName OneLine{700, "oneline"};
inline constexpr ControlName OneLineText{701, "oneline.text"};
inline constexpr ControlName OneLineOk{702, "oneline.ok"};
inline constexpr ControlName OneLineLabel{0, "oneline.label"};    // the prompt inside the dialog
inline constexpr ControlName OneLineCancel{0, "oneline.cancel"};
// Domain editor (dialog 800).
inline constexpr ControlName DomainEditor{800, "domaineditor"};
inline constexpr ControlName DomainEditorRootLabel{801, "domaineditor.rootlabel"};
inline constexpr ControlName DomainEditorRoot{802, "domaineditor.root"};
inline constexpr ControlName DomainEditorCGIDirLabel{803, "domaineditor.cgidirlabel"};
inline constexpr ControlName DomainEditorCGIDir{804, "domaineditor.cgidir"};
inline constexpr ControlName DomainEditorOk{805, "domaineditor.ok"};
inline constexpr ControlName DomainEditorCancel{806, "domaineditor.cancel"};
inline constexpr ControlName DomainEditorHostsLabel{807, "domaineditor.hostslabel"};
inline constexpr ControlName DomainEditorHosts{808, "domaineditor.hosts"};
// The endings add, promote and delete occur again on the domains page with ids 1553 to 1555, so
// only the full name or the id tells the two sets apart.
inline constexpr ControlName DomainEditorAdd{809, "domaineditor.add"};
inline constexpr ControlName DomainEditorPromote{810, "domaineditor.promote"};
inline constexpr ControlName DomainEditorDelete{811, "domaineditor.delete"};
inline constexpr ControlName DomainEditorRootCheck{0, "domaineditor.rootcheck"};  // a directory not found here
inline constexpr ControlName DomainEditorCGICheck{0, "domaineditor.cgicheck"};
inline constexpr ControlName DomainEditorHostCheck{0, "domaineditor.hostcheck"};  // a refused name, no names
// The domain's own certificate and key (empty: the server-wide pair), and its redirect.
inline constexpr ControlName DomainEditorTLSCertificateLabel{0, "domaineditor.tlscertificatelabel"};
inline constexpr ControlName DomainEditorTLSCertificate{0, "domaineditor.tlscertificate"};
inline constexpr ControlName DomainEditorTLSKeyLabel{0, "domaineditor.tlskeylabel"};
inline constexpr ControlName DomainEditorTLSKey{0, "domaineditor.tlskey"};
// The string is longer than the constant suggests: it ends in "redirecttohttps", not "redirect". A
// name derived from the constant's spelling would not match.
inline constexpr ControlName DomainEditorRedirect{0, "domaineditor.redirecttohttps"};
// Domains page (dialog 1550).
inline constexpr ControlName Domains{1550, "domains"};
// This page's ids start at 1550, not at a round hundred. Rounding a control's id down to the
// hundred therefore does not give its page: 1557 would yield 1500, which no entry has.
inline constexpr ControlName DomainsLabel{1551, "domains.label"};
inline constexpr ControlName DomainsList{1552, "domains.list"};
inline constexpr ControlName DomainsAdd{1553, "domains.add"};
inline constexpr ControlName DomainsPromote{1554, "domains.promote"};
inline constexpr ControlName DomainsDelete{1555, "domains.delete"};
inline constexpr ControlName DomainsExplain{1556, "domains.explain"};
inline constexpr ControlName DomainsEdit{1557, "domains.edit"};
inline constexpr ControlName DomainsRename{1558, "domains.rename"};
inline constexpr ControlName DomainsNotice{0, "domains.notice"};  // a name refused
inline constexpr ControlName DomainsReach{0, "domains.reach"};    // a domain the server never selects
// Logging page (dialog 1900).
inline constexpr ControlName Logging{1900, "logging"};
inline constexpr ControlName LoggingTransfer{1901, "logging.transfer"};
inline constexpr ControlName LoggingTransaction{1902, "logging.transaction"};
inline constexpr ControlName LoggingCommonLog{1907, "logging.commonlog"};
// "logging.commonlog" is a leading part of this name, yet both are separate controls, 1907 and
// 1908. Names have to be compared whole; a prefix match would confuse the two.
inline constexpr ControlName LoggingCommonLogName{1908, "logging.commonlogname"};
inline constexpr ControlName LoggingTransLogName{1911, "logging.translogname"};
inline constexpr ControlName LoggingDetailedLogTo{1912, "logging.detailedlogto"};
inline constexpr ControlName LoggingDisk{1913, "logging.disk"};
inline constexpr ControlName LoggingScreen{1914, "logging.screen"};
// Ids follow no pairing here either: this label is 1915 while its field is 1911, with three
// unrelated controls between them.
inline constexpr ControlName LoggingTransLogNameLabel{1915, "logging.translognamelabel"};
inline constexpr ControlName LoggingPipe{1916, "logging.pipe"};
inline constexpr ControlName LoggingSyslog{1917, "logging.syslog"};
inline constexpr ControlName LoggingExtra{1918, "logging.extra"};
inline constexpr ControlName LoggingSyslogHostLabel{1919, "logging.sysloghostlabel"};
inline constexpr ControlName LoggingSyslogHost{1920, "logging.sysloghost"};
}  // namespace ui

// Every name above, for lookups by id and for the test that keeps names unique.
inline constexpr std::array AllControlNames = {
    ui::Opening,
    ui::OpeningRemote,
    ui::OpeningLocal,
    ui::OpeningSetup,
    ui::OpeningExit,
    ui::OpeningGo,
    ui::OpeningStatus,
    ui::OpeningLabel,
    ui::OpeningCancel,
    ui::OpeningCreate,
    ui::OpeningHelp,
    ui::Remote,
    ui::RemoteDirectory,
    ui::RemoteDirLabel,
    ui::RemoteSave,
    ui::RemotePassword,
    ui::RemotePassLabel,
    ui::RemotePort,
    ui::RemotePortLabel,
    ui::RemoteHost,
    ui::RemoteHostLabel,
    ui::RemoteNote,
    ui::Notebook,
    ui::NotebookTabs,
    ui::FontDialog,
    ui::NotebookStatus,
    ui::NotebookDiscard,
    ui::NotebookDiscardAsk,
    ui::NotebookCancel,
    ui::NotebookHelp,
    ui::NotebookProblems,
    ui::NotebookProblemsSave,
    ui::NotebookProblemsBack,
    ui::Conflict,
    ui::ConflictOverwrite,
    ui::ConflictBack,
    ui::SaveFailed,
    ui::SaveFailedRetry,
    ui::SaveFailedCopy,
    ui::SaveFailedDiscard,
    ui::Basic,
    ui::BasicServerLabel,
    ui::BasicPortLabel,
    ui::BasicMaxClients,
    ui::BasicMaxClientsLabel,
    ui::BasicPort,
    ui::BasicLanguageLabel,
    ui::BasicLanguage,
    ui::BasicTimeout,
    ui::BasicTimeoutLabel,
    ui::BasicResolveIP,
    ui::BasicHint,
    ui::BasicHTTPS,
    ui::BasicSecurePortLabel,
    ui::BasicSecurePort,
    ui::BasicTLSCertificateLabel,
    ui::BasicTLSCertificate,
    ui::BasicTLSKeyLabel,
    ui::BasicTLSKey,
    ui::BasicIPv4Only,
    ui::About,
    ui::About1,
    ui::About2,
    ui::About3,
    ui::About4,
    ui::Help,
    ui::HelpText,
    ui::OneLine,
    ui::OneLineText,
    ui::OneLineOk,
    ui::OneLineLabel,
    ui::OneLineCancel,
    ui::DomainEditor,
    ui::DomainEditorRootLabel,
    ui::DomainEditorRoot,
    ui::DomainEditorCGIDirLabel,
    ui::DomainEditorCGIDir,
    ui::DomainEditorOk,
    ui::DomainEditorCancel,
    ui::DomainEditorHostsLabel,
    ui::DomainEditorHosts,
    ui::DomainEditorAdd,
    ui::DomainEditorPromote,
    ui::DomainEditorDelete,
    ui::DomainEditorRootCheck,
    ui::DomainEditorCGICheck,
    ui::DomainEditorHostCheck,
    ui::DomainEditorTLSCertificateLabel,
    ui::DomainEditorTLSCertificate,
    ui::DomainEditorTLSKeyLabel,
    ui::DomainEditorTLSKey,
    ui::DomainEditorRedirect,
    ui::Domains,
    ui::DomainsLabel,
    ui::DomainsList,
    ui::DomainsAdd,
    ui::DomainsPromote,
    ui::DomainsDelete,
    ui::DomainsExplain,
    ui::DomainsEdit,
    ui::DomainsRename,
    ui::DomainsNotice,
    ui::DomainsReach,
    ui::Logging,
    ui::LoggingTransfer,
    ui::LoggingTransaction,
    ui::LoggingCommonLog,
    ui::LoggingCommonLogName,
    ui::LoggingTransLogName,
    ui::LoggingDetailedLogTo,
    ui::LoggingDisk,
    ui::LoggingScreen,
    ui::LoggingTransLogNameLabel,
    ui::LoggingPipe,
    ui::LoggingSyslog,
    ui::LoggingExtra,
    ui::LoggingSyslogHostLabel,
    ui::LoggingSyslogHost,
};

}  // namespace bx::setup

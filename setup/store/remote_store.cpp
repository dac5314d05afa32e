/*
 * Turns store operations into short exchanges over the one shared connection: an application and a
 * key are selected, then a further command sizes, reads, writes or deletes the selected item. The
 * service remembers the selection, so the order of commands matters. Open comes first, as it
 * connects when needed and selects the file. Open, writes and deletes record why they failed in
 * reason_, while size and value reads do not.
 */
#include "setup/store/remote_store.h"

#include "common/config/hex_text.h"
#include "common/net/remote_commands.h"
#include "setup/store/remote_client.h"
#include "setup/store/remote_wire.h"

namespace bx::setup {
namespace {

constexpr size_t SizeReplyCapacity = 32;

bool SelectItem(std::string_view app, std::string_view key) {
    bool a = RemoteCommand(remote::SelectApp, app);
    bool k = RemoteCommand(remote::SelectKey, key);
    return a && k;
}

}  // namespace

std::string WireFileName(std::string_view fileName) {
    std::string name(fileName);
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) return name;
    for (size_t i = dot + 1; i < name.size(); ++i)
        if (name[i] >= 'a' && name[i] <= 'z') name[i] = static_cast<char>(name[i] - 'a' + 'A');
    return name;
}

RemoteStore::RemoteStore(std::string fileName) : fileName_(std::move(fileName)) {}

// Passes ok through unchanged. On failure, a connection that is still up means the service said
// no; otherwise the last error decides the reason.
bool RemoteStore::Failed(bool ok) {
    if (ok) return true;
    if (RemoteConnected())
        reason_ = "refused by the remote service";
    else if (RemoteLastError().fault == RemoteFault::Cancelled || RemoteLastError().fault == RemoteFault::Deadline ||
             RemoteLastError().fault == RemoteFault::NoAnswer)
        reason_ = RemoteErrorText(RemoteLastError());
    else
        reason_ = "the connection to the remote service was lost";
    return ok;
}

bool RemoteStore::Open() {
    // A connection lost since (a Retry after the service came back) is made again.
    if (!RemoteConnected() && !RemoteCancelled() && !RemoteConnect({})) {
        reason_ = RemoteErrorText(RemoteLastError());
        return false;
    }
    // Sent on every open, since a connection just made has not been told the file. After a cancel
    // the connect above is skipped and this command fails instead.
    return Failed(RemoteCommand(remote::SelectFile, WireFileName(fileName_)));
}

std::optional<size_t> RemoteStore::ItemSize(std::string_view app, std::string_view key) {
    SelectItem(app, key);  // results ignored, as the size reply tells
    std::string reply;
    if (!RemoteSendLine(remote::ItemSize) || !RemoteReadLine(reply, SizeReplyCapacity)) return std::nullopt;
    return ParseSizeReply(reply, StoreItemSizeLimit);
}

bool RemoteStore::GetTrusted(std::string_view app, std::string_view key, void* buf, size_t bufSize, size_t size) {
    if (size > StoreItemSizeLimit || size > bufSize) return false;
    if (!SelectItem(app, key)) return false;
    std::string reply;
    // Room for "+", two digits a byte and one spare: for 3 bytes the capacity is 9, the line is
    // cut to 8, and "+010203" takes 7.
    if (!RemoteSendLine(remote::ItemValue) || !RemoteReadLine(reply, 2 * size + 3)) return false;
    auto count = DecodeValueReply(reply, static_cast<char*>(buf), size);
    // A reply shorter than the item would leave part of the variable stale.
    return count && *count == size;
}

bool RemoteStore::PutBinary(std::string_view app, std::string_view key, std::string_view bytes) {
    bool selected = SelectItem(app, key);
    // Hex text keeps CR, LF and NUL bytes of the item out of the command line.
    return Failed(RemoteCommand(remote::WriteItem, HexEncode(bytes)) && selected);
}

bool RemoteStore::DeleteKey(std::string_view app, std::string_view key) {
    bool selected = SelectItem(app, key);
    return Failed(RemoteCommand(remote::DeleteItem, {}) && selected);
}

bool RemoteStore::DeleteApp(std::string_view app) {
    bool selected = SelectItem(app, {});
    return Failed(RemoteCommand(remote::DeleteItem, {}) && selected);
}

}  // namespace bx::setup

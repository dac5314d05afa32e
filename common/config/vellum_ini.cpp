// The INI form: an SQLite 3 database with a rollback journal. The items are
// read into memory at open (one read transaction); a writer's transaction
// begins at its first change and commits at close.
#include <errno.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "common/config/vellum_file.h"

namespace bx {
namespace {

// 'BXCF': marks the database as ours.
constexpr int ApplicationId = 0x42584346;
constexpr int SchemaVersion = 1;
// Create runs this batch on a freshly made, empty file. UNIQUE(app, key) is what the upsert in
// StorePut names as its conflict target, and the growing id records the order in which LoadItems
// hands the items back.
constexpr const char* CreateSchema =
    "PRAGMA journal_mode=DELETE;"
    "PRAGMA application_id=1113080646;"
    "PRAGMA user_version=1;"
    "CREATE TABLE vellum_items(id INTEGER PRIMARY KEY AUTOINCREMENT, app BLOB NOT NULL, "
    "key BLOB NOT NULL, value BLOB NOT NULL, UNIQUE(app, key));";
static_assert(ApplicationId == 1113080646);

std::atomic<unsigned> tempCounter{0};

// Owns one prepared statement for a scope. Finalizing a null statement does nothing, so a failed
// prepare needs no special care.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool Ok() const { return rc_ == SQLITE_OK && stmt_; }
    // Indexes count from 1 here but from 0 in Column. SQLITE_TRANSIENT makes SQLite copy the
    // bytes, so the view need not outlive the call.
    void Bind(int index, std::string_view bytes) {
        // A non-null pointer keeps an empty value a blob of length 0, not NULL.
        sqlite3_bind_blob(stmt_, index, bytes.empty() ? "" : bytes.data(), static_cast<int>(bytes.size()),
                          SQLITE_TRANSIENT);
    }
    int Step() { return sqlite3_step(stmt_); }
    // SQLite returns a null pointer for a blob of length 0, which becomes an empty string here.
    // The bytes are copied because the next Step invalidates the pointer.
    std::string Column(int index) {
        const void* data = sqlite3_column_blob(stmt_, index);
        int size = sqlite3_column_bytes(stmt_, index);
        return data ? std::string(static_cast<const char*>(data), static_cast<size_t>(size)) : std::string();
    }
    int Int(int index) { return sqlite3_column_int(stmt_, index); }
    sqlite3_stmt* Raw() { return stmt_; }

private:
    sqlite3_stmt* stmt_ = nullptr;
    int rc_ = SQLITE_ERROR;
};

// Reports failure through ok, since 0 is also what an unset application_id or user_version reads
// as.
int PragmaInt(sqlite3* db, const char* sql, bool& ok) {
    Statement st(db, sql);
    ok = st.Ok() && st.Step() == SQLITE_ROW;
    return ok ? st.Int(0) : 0;
}

// Works on the target itself, or on a temporary file when creating. Once failed_ is set it stays
// set: BeginWrite refuses further changes and Close rolls back, so a writer's changes are stored
// together or not at all.
class INIFile final : public VellumFile {
public:
    INIFile(const std::string& fileName, bool create) : target_(ResolvedPath(fileName)) {
        if (create) {
            Create();
        } else {
            OpenExisting();
        }
    }

    ~INIFile() override {
        if (db_) sqlite3_close_v2(db_);  // an uncommitted transaction rolls back
        // Still set when Close was not called, or when Close returned early because the database
        // never opened.
        if (!temp_.empty()) unlink(temp_.c_str());
    }

    bool Close() override {
        if (!db_) return !failed_;
        bool ok = !failed_;
        if (inTransaction_) {
            if (ok) ok = Exec("COMMIT");
            if (!ok) Exec("ROLLBACK");
            inTransaction_ = false;
        }
        // Closed before the rename, so that SQLite has nothing open under the temporary name when
        // the file moves.
        sqlite3_close_v2(db_);
        db_ = nullptr;
        if (!temp_.empty()) {
            if (ok) ok = InstallTemp();
            if (!ok) unlink(temp_.c_str());
            temp_.clear();
        }
        return ok;
    }

protected:
    // For a new file the transaction is already open from Create, so this returns at the second
    // test. Otherwise IMMEDIATE takes the write lock now, waiting up to the busy timeout; a plain
    // BEGIN would take it only at the first change, after the items had been read.
    bool BeginWrite() override {
        if (failed_ || !db_) return false;
        if (inTransaction_) return true;
        if (!Exec("BEGIN IMMEDIATE")) {
            failed_ = true;
            return false;
        }
        inTransaction_ = true;
        // Under the write lock: the items as they are now.
        if (!LoadItems()) {
            // inTransaction_ stays true, so Close still rolls back and gives up the lock.
            failed_ = true;
            return false;
        }
        return true;
    }
    // An existing pair keeps its row and id and only its value changes: an item with id 3 is still
    // read third after an update, where a delete and insert would move it to the end. The table
    // follows only after the database accepted the row, so the two stay in step.
    bool StorePut(std::string_view app, std::string_view key, std::string_view value) override {
        Statement st(db_,
                     "INSERT INTO vellum_items(app, key, value) VALUES(?1, ?2, ?3) "
                     "ON CONFLICT(app, key) DO UPDATE SET value = excluded.value");
        if (!st.Ok()) return Fail();
        st.Bind(1, app);
        st.Bind(2, key);
        st.Bind(3, value);
        if (st.Step() != SQLITE_DONE) return Fail();
        table.Put(app, key, value);
        return true;
    }
    // Deleting an application that has no rows also ends in SQLITE_DONE and counts as success.
    bool StoreDeleteApp(std::string_view app) override {
        Statement st(db_, "DELETE FROM vellum_items WHERE app = ?1");
        if (!st.Ok()) return Fail();
        st.Bind(1, app);
        if (st.Step() != SQLITE_DONE) return Fail();
        table.DeleteApp(app);
        return true;
    }
    bool StoreDeleteKey(std::string_view app, std::string_view key) override {
        Statement st(db_, "DELETE FROM vellum_items WHERE app = ?1 AND key = ?2");
        if (!st.Ok()) return Fail();
        st.Bind(1, app);
        st.Bind(2, key);
        if (st.Step() != SQLITE_DONE) return Fail();
        table.DeleteKey(app, key);
        return true;
    }

private:
    // Called while the failed statement still exists, so the message is read before finalizing it
    // or any later call can replace it.
    bool Fail() {
        error = sqlite3_errmsg(db_);
        failed_ = true;
        return false;
    }

    bool Exec(const char* sql) {
        char* message = nullptr;
        int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
        if (rc != SQLITE_OK) error = message ? message : sqlite3_errstr(rc);
        sqlite3_free(message);
        return rc == SQLITE_OK;
    }

    // SQLite usually hands back a handle even when opening fails, and it must be closed. Resetting
    // db_ to null lets OpenExisting try again with other flags. With NOMUTEX, two threads must not
    // use this connection at the same time.
    bool OpenDatabase(const std::string& path, int flags) {
        int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
        if (rc != SQLITE_OK) {
            error = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
            sqlite3_close_v2(db_);
            db_ = nullptr;
            return false;
        }
        sqlite3_busy_timeout(db_, VellumBusyTimeoutMs);
        sqlite3_extended_result_codes(db_, 1);
        return true;
    }

    void OpenExisting() {
        struct stat st;
        // Checked before SQLite sees the path, so that a missing file can be told from one that
        // cannot be opened.
        if (stat(target_.c_str(), &st) != 0) {
            if (errno == ENOENT) {
                missing = true;
                error = "missing";
            } else {
                error = std::string("cannot open: ") + strerror(errno);
            }
            return;
        }
        if (!S_ISREG(st.st_mode)) {
            error = "not a regular file";
            return;
        }
        // Read-write when allowed, so that a journal left by a killed writer is rolled back.
        bool opened = access(target_.c_str(), W_OK) == 0 && access(DirectoryOf(target_).c_str(), W_OK) == 0 &&
                      OpenDatabase(target_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
        if (!opened && !OpenDatabase(target_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX)) return;
        valid = CheckSchema() && LoadItems();
        if (!valid) {
            sqlite3_close_v2(db_);
            db_ = nullptr;
        }
    }

    bool CheckSchema() {
        bool ok = false;
        int id = PragmaInt(db_, "PRAGMA application_id", ok);
        if (!ok) {
            error = std::string("not a valid database: ") + sqlite3_errmsg(db_);
            return false;
        }
        if (id != ApplicationId || PragmaInt(db_, "PRAGMA user_version", ok) != SchemaVersion) {
            error = "not a configuration database";
            return false;
        }
        // Yields the single row "ok" or rows describing damage. It walks the whole database, so
        // the cost of an open grows with the file.
        Statement check(db_, "PRAGMA quick_check");
        if (!check.Ok() || check.Step() != SQLITE_ROW || check.Column(0) != "ok") {
            error = "damaged database";
            return false;
        }
        // Preparing is enough: it fails when the table or one of the columns is absent, and no row
        // is read.
        Statement shape(db_, "SELECT id, app, key, value FROM vellum_items LIMIT 0");
        if (!shape.Ok()) {
            error = "not a configuration database";
            return false;
        }
        return true;
    }

    // Fills the table at open and again in BeginWrite, each time from empty, so items another
    // writer deleted do not survive the reload.
    bool LoadItems() {
        table.Clear();
        Statement st(db_, "SELECT app, key, value FROM vellum_items ORDER BY id");
        if (!st.Ok()) {
            error = std::string("damaged database: ") + sqlite3_errmsg(db_);
            return false;
        }
        int rc;
        while ((rc = st.Step()) == SQLITE_ROW) {
            std::string app = st.Column(0), key = st.Column(1);
            if (app.empty() || key.empty()) continue;  // cannot be named; never written by us
            table.Put(app, key, st.Column(2));
        }
        // The loop also ends on errors. Anything but SQLITE_DONE means the rows are incomplete,
        // and a partial table is dropped rather than shown.
        if (rc != SQLITE_DONE) {
            error = std::string("damaged database: ") + sqlite3_errmsg(db_);
            table.Clear();
            return false;
        }
        return true;
    }

    // A new file is built beside the target and renamed over it at close.
    void Create() {
        int fd = -1;
        // O_EXCL ensures the file is our own; a taken name moves on to the next counter value, and
        // any other error ends the search. For target "a.ini", process 1234 and counter 0 the name
        // is "a.ini.new-1234-0". It shares the target's directory because rename cannot cross file
        // systems.
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            temp_ = target_ + ".new-" + std::to_string(getpid()) + "-" + std::to_string(tempCounter++);
            fd = open(temp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0 && errno != EEXIST) break;
        }
        if (fd < 0) {
            error = std::string("cannot create ") + temp_ + ": " + strerror(errno);
            // The name may belong to someone else's file, so the destructor must not unlink it.
            temp_.clear();
            return;
        }
        KeepModeAndOwner(fd, target_);
        // Closed before SQLite opens the file: closing any descriptor of a file drops the
        // process's POSIX locks on it, including those SQLite takes.
        close(fd);
        if (!OpenDatabase(temp_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX)) return;
        if (!Exec(CreateSchema) || !Exec("BEGIN IMMEDIATE")) return;
        inTransaction_ = true;
        valid = true;
    }

    bool InstallTemp() {
        // A journal beside the old file belongs to the old content; it must
        // never be played back into the new database.
        std::string journal = target_ + "-journal";
        unlink(journal.c_str());
        if (rename(temp_.c_str(), target_.c_str()) != 0) {
            error = std::string("cannot replace ") + target_ + ": " + strerror(errno);
            return false;
        }
        // Makes the rename itself durable. The result is not used, as the new file is already in
        // place.
        SyncDirectory(DirectoryOf(target_));
        return true;
    }

    std::string target_;
    std::string temp_;
    sqlite3* db_ = nullptr;
    bool inTransaction_ = false;
    bool failed_ = false;
};

}  // namespace

// The result is not null even when opening failed; callers look at valid, missing and error.
std::unique_ptr<VellumFile> OpenINIForm(const std::string& fileName, bool create) {
    return std::unique_ptr<VellumFile>(new INIFile(fileName, create));
}

}  // namespace bx

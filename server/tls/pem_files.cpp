// A certificate pair's PEM files: each read whole from one open (so the
// identity kept is that of the bytes parsed), then parsed from memory.
// The leaf comes first in the certificate file, then its chain.
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "common/files/files.h"
#include "common/files/open_file.h"
#include "server/tls/tls_internal.h"

namespace bx {
namespace {

// Past this a "certificate" is not one: nothing is parsed of it.
constexpr uint64_t PEMFileLimit = 1 << 20;

// A file replaced by another shows in the inode, one rewritten in place in size or time. 5 s and 7
// ns become 5000000007.
PemFileIdentity IdentityOf(const struct stat& status) {
    PemFileIdentity identity;
    identity.device = static_cast<uint64_t>(status.st_dev);
    identity.inode = static_cast<uint64_t>(status.st_ino);
    identity.size = static_cast<uint64_t>(status.st_size);
    identity.mtimeNs = int64_t(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    return identity;
}

// The status filled in belongs to the open descriptor, so it describes the file read even if the
// name points elsewhere a moment later.
bool ReadWhole(const std::string& name, std::string& bytes, struct stat& status, std::string& why) {
    const int fd = OpenNonBlockingThenBlock(name.c_str(), O_RDONLY, 0, &status);
    if (fd < 0) {
        why = "cannot open " + name + ": " + std::strerror(errno);
        return false;
    }
    bool done = false;
    // Only a regular file has a size that can be trusted to set the buffer below.
    if (!S_ISREG(status.st_mode)) {
        why = name + " is not a regular file";
    } else if (static_cast<uint64_t>(status.st_size) > PEMFileLimit) {
        why = name + " is larger than " + std::to_string(PEMFileLimit) + " bytes";
    } else {
        bytes.resize(static_cast<size_t>(status.st_size));
        size_t got = 0;
        long n = 0;
        // Reads no further than the size seen at opening, even if the file has grown. An empty
        // file skips the loop and succeeds with no bytes; the parser then finds nothing in it.
        while (got < bytes.size() && (n = ReadRaw(fd, bytes.data() + got, bytes.size() - got)) > 0)
            got += static_cast<size_t>(n);
        // The text is made before CloseFile, which could change errno.
        if (n < 0) {
            why = "cannot read " + name + ": " + std::strerror(errno);
        } else {
            bytes.resize(got);  // shrunk while read: what is there is parsed
            done = true;
        }
    }
    CloseFile(fd);
    return done;
}

// A key that asks for a pass phrase is refused rather than asked about.
int NoPassphrase(char*, int, int, void*) { return 0; }

std::string TimeText(const ASN1_TIME* time) {
    struct tm parts {};
    if (ASN1_TIME_to_tm(time, &parts) != 1) return "an unreadable date";
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S GMT", &parts);
    return text;
}

std::string SubjectOf(X509* certificate) {
    char name[256];
    X509_NAME_oneline(X509_get_subject_name(certificate), name, sizeof name);
    return name;
}

// Only adds a notice and never refuses the pair. The comparison gives 0 for a date it cannot read,
// which matches neither test.
void NoteValidity(X509* certificate, const std::string& file, std::vector<std::string>& lines) {
    const ASN1_TIME* notBefore = X509_get0_notBefore(certificate);
    const ASN1_TIME* notAfter = X509_get0_notAfter(certificate);
    if (X509_cmp_current_time(notAfter) < 0)
        lines.push_back("TLS: certificate " + file + " expired on " + TimeText(notAfter) +
                        " (still used: clients will refuse it)");
    else if (X509_cmp_current_time(notBefore) > 0)
        lines.push_back("TLS: certificate " + file + " is not valid before " + TimeText(notBefore) +
                        " (still used: clients will refuse it)");
}

}  // namespace

// LoadPair returns early on failure and leaves in the pair what it had made so far; that is freed
// here too, as the free functions accept null.
LoadedPair::~LoadedPair() {
    X509_free(certificate);
    sk_X509_pop_free(chain, X509_free);
    EVP_PKEY_free(key);
}

// stat follows links, so a link turned to another file shows as a change. The identities compare
// with those LoadPair records, as both come from IdentityOf. On false, certificate may already be
// written.
bool IdentifyFiles(const CertificateFiles& files, PemFileIdentity& certificate, PemFileIdentity& key) {
    struct stat status;
    if (::stat(files.certificate.c_str(), &status) != 0) return false;
    certificate = IdentityOf(status);
    if (::stat(files.key.c_str(), &status) != 0) return false;
    key = IdentityOf(status);
    return true;
}

// Give it a fresh pair: the pointers in out are overwritten without being freed.
bool LoadPair(const CertificateFiles& files, LoadedPair& out, std::string& why, std::vector<std::string>& lines) {
    // An error left from earlier work would be taken for damage in the chain below.
    ERR_clear_error();
    std::string pem;
    struct stat status;
    if (!ReadWhole(files.certificate, pem, status, why)) return false;
    out.certificateIdentity = IdentityOf(status);
    {
        // The BIO reads pem in place, so pem must stay unchanged until BIO_free. The size fits an
        // int because ReadWhole stops at 1 MiB.
        BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
        out.certificate = PEM_read_bio_X509_AUX(bio, nullptr, NoPassphrase, nullptr);
        if (out.certificate != nullptr) {
            // Blocks of other kinds are skipped, so a private key in the same file does not
            // disturb the chain. The stack takes over each certificate pushed.
            out.chain = sk_X509_new_null();
            while (X509* next = PEM_read_bio_X509(bio, nullptr, NoPassphrase, nullptr)) sk_X509_push(out.chain, next);
            // The end of the file reads as "no start line"; anything else is damage.
            const unsigned long error = ERR_peek_last_error();
            if (ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE) {
                ERR_clear_error();
            } else if (error != 0) {
                why = "cannot parse the chain in " + files.certificate + ": " + TakeOpenSSLError();
                BIO_free(bio);
                return false;
            }
        }
        BIO_free(bio);
    }
    if (out.certificate == nullptr) {
        why = "no certificate in " + files.certificate + ": " + TakeOpenSSLError();
        return false;
    }

    // With one file for both, pem and status still hold the certificate file's bytes and identity,
    // and serve for the key as well.
    if (files.key != files.certificate && !ReadWhole(files.key, pem, status, why)) return false;
    out.keyIdentity = IdentityOf(status);
    {
        BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
        out.key = PEM_read_bio_PrivateKey(bio, nullptr, NoPassphrase, nullptr);
        BIO_free(bio);
    }
    // The bytes of a private key are not left behind in freed memory.
    OPENSSL_cleanse(pem.data(), pem.size());
    if (out.key == nullptr) {
        why = "no usable private key in " + files.key + " (one with a pass phrase is not read): " + TakeOpenSSLError();
        return false;
    }
    // status is the key file's by now. Mode 0640 gives the notice, 0600 does not.
    if ((status.st_mode & (S_IRGRP | S_IROTH)) != 0)
        lines.push_back("TLS: key file " + files.key + " can be read by other users than its owner (still used)");
    // Compares the public halves, which catches a certificate renewed without its key or the
    // reverse.
    if (X509_check_private_key(out.certificate, out.key) != 1) {
        ERR_clear_error();
        why = "the key in " + files.key + " does not belong to the certificate in " + files.certificate;
        return false;
    }
    NoteValidity(out.certificate, files.certificate, lines);
    return true;
}

// Takes the latest error and empties the whole queue, so call it once for each failure: a second
// call gives "unknown error".
std::string TakeOpenSSLError() {
    const unsigned long error = ERR_peek_last_error();
    ERR_clear_error();
    if (error == 0) return "unknown error";
    const char* reason = ERR_reason_error_string(error);
    return reason != nullptr ? reason : "error " + std::to_string(error);
}

std::string CertificateSubject(X509* certificate) { return SubjectOf(certificate); }

}  // namespace bx

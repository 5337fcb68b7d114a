#include "Certificate.h"

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

namespace Uvra {
namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

mode_t modeOf(const fs::path& path) {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

X509* parseCertificateFile(const fs::path& path) {
    BIO* bio = BIO_new_file(path.c_str(), "r");
    if (bio == nullptr) return nullptr;
    X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return x;
}

std::string nameEntry(X509_NAME* name, int nid) {
    int index = X509_NAME_get_index_by_NID(name, nid, -1);
    if (index < 0) return "<none>";
    ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                       static_cast<size_t>(ASN1_STRING_length(data)));
}

class CertificateTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        created = new Certificate(2048, 7300, DruString(u"VEK"));
        other = new Certificate(1024, 1, DruString());
    }
    static void TearDownTestSuite() {
        delete created;
        delete other;
    }
    void SetUp() override {
        char pattern[] = "/tmp/certtest.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        certFile = dir / "bin" / "cert.crt";
        keyFile = dir / "bin" / "key.key";
    }
    void TearDown() override { fs::remove_all(dir); }
    static DruString path(const fs::path& p) { return DruString(p.string()); }

    static Certificate* created;
    static Certificate* other;
    fs::path dir, certFile, keyFile;
};

Certificate* CertificateTest::created = nullptr;
Certificate* CertificateTest::other = nullptr;

TEST_F(CertificateTest, CreatedCertificateHasTheFixedFormAsOpenSslReadsIt) {
    time_t before = time(nullptr);
    Certificate fresh(1024, 7300, DruString(u"VEK"));
    ASSERT_TRUE(fresh.saveCertificate(path(certFile)));
    X509* x = parseCertificateFile(certFile);
    ASSERT_NE(x, nullptr);

    EXPECT_EQ(X509_get_version(x), 2); // X.509 v3
    X509_NAME* subject = X509_get_subject_name(x);
    EXPECT_EQ(nameEntry(subject, NID_countryName), "KR");
    EXPECT_EQ(nameEntry(subject, NID_organizationName), "QUORVEL Co., Ltd.");
    EXPECT_EQ(nameEntry(subject, NID_organizationalUnitName), "VEK");
    EXPECT_EQ(nameEntry(subject, NID_commonName), "QUORVEL Self Signed CA");
    EXPECT_EQ(X509_NAME_entry_count(subject), 4);
    EXPECT_EQ(X509_NAME_cmp(subject, X509_get_issuer_name(x)), 0);

    const ASN1_INTEGER* serial = X509_get0_serialNumber(x);
    ASSERT_EQ(ASN1_STRING_length(serial), 7);
    EXPECT_EQ(ASN1_STRING_get0_data(serial)[0], 0x01);

    int days = 0, seconds = 0;
    ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(x), X509_get0_notAfter(x)), 1);
    EXPECT_EQ(days, 7300);
    EXPECT_EQ(seconds, 0);
    EXPECT_EQ(ASN1_STRING_type(X509_get0_notBefore(x)), V_ASN1_UTCTIME);
    time_t justBefore = before - 1, justAfter = time(nullptr) + 1;
    EXPECT_EQ(X509_cmp_time(X509_get0_notBefore(x), &justBefore), 1); // made now
    EXPECT_EQ(X509_cmp_time(X509_get0_notBefore(x), &justAfter), -1);

    EXPECT_EQ(X509_get_signature_nid(x), NID_sha256WithRSAEncryption);
    EVP_PKEY* pub = X509_get0_pubkey(x);
    ASSERT_NE(pub, nullptr);
    EXPECT_EQ(EVP_PKEY_get_bits(pub), 1024);
    EXPECT_EQ(X509_verify(x, pub), 1); // self-signed
    X509_free(x);
}

TEST_F(CertificateTest, SerialsDifferAndOrganisationalUnitIsOptional) {
    const ASN1_INTEGER* a = X509_get0_serialNumber(created->certificate());
    const ASN1_INTEGER* b = X509_get0_serialNumber(other->certificate());
    EXPECT_EQ(ASN1_STRING_length(b), 7);
    EXPECT_NE(ASN1_INTEGER_cmp(a, b), 0);
    X509_NAME* subject = X509_get_subject_name(other->certificate());
    EXPECT_EQ(nameEntry(subject, NID_organizationalUnitName), "<none>");
    EXPECT_EQ(X509_NAME_entry_count(subject), 3);
    EXPECT_EQ(EVP_PKEY_get_bits(X509_get0_pubkey(created->certificate())), 2048);
}

TEST_F(CertificateTest, SavedPairLoadsBackOwnerOnlyAndMatches) {
    ASSERT_TRUE(created->saveCertificate(path(certFile)));
    ASSERT_TRUE(created->savePrivateKey(path(keyFile), DruString()));
    EXPECT_EQ(modeOf(dir / "bin"), 0700u);
    EXPECT_EQ(modeOf(keyFile), 0600u);
    std::string pem = readText(keyFile);
    EXPECT_EQ(pem.rfind("-----BEGIN RSA PRIVATE KEY-----\n", 0), 0u) << pem.substr(0, 40);
    EXPECT_EQ(pem.find("ENCRYPTED"), std::string::npos);
    EXPECT_EQ(readText(certFile).rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);

    Certificate loaded;
    ASSERT_TRUE(loaded.loadCertificate(path(certFile)));
    EXPECT_EQ(X509_cmp(loaded.certificate(), created->certificate()), 0);
    ASSERT_TRUE(loaded.loadPrivateKey(path(keyFile), DruString()));
    EXPECT_EQ(X509_check_private_key(loaded.certificate(), loaded.rsaKey()), 1);
    EXPECT_EQ(EVP_PKEY_eq(loaded.rsaKey(), created->rsaKey()), 1);

    // Only the saved files remain in the folder: no temporary leftovers.
    int entries = 0;
    for (auto& entry : fs::directory_iterator(dir / "bin")) entries += entry.is_regular_file();
    EXPECT_EQ(entries, 2);
}

TEST_F(CertificateTest, KeyOfAnotherCertificateCountsAsAFailedLoad) {
    ASSERT_TRUE(created->saveCertificate(path(certFile)));
    ASSERT_TRUE(other->savePrivateKey(path(keyFile), DruString()));
    Certificate loaded;
    ASSERT_TRUE(loaded.loadCertificate(path(certFile)));
    EXPECT_FALSE(loaded.loadPrivateKey(path(keyFile), DruString()));
    // Without a certificate there is nothing to match against.
    Certificate keyOnly;
    EXPECT_TRUE(keyOnly.loadPrivateKey(path(keyFile), DruString()));
}

TEST_F(CertificateTest, PasswordProtectedKeyNeedsThatPassword) {
    ASSERT_TRUE(created->saveCertificate(path(certFile)));
    ASSERT_TRUE(created->savePrivateKey(path(keyFile), DruString(u"s3cret")));
    std::string pem = readText(keyFile);
    EXPECT_EQ(pem.rfind("-----BEGIN RSA PRIVATE KEY-----\n", 0), 0u);
    EXPECT_NE(pem.find("DEK-Info: AES-256-CBC,"), std::string::npos);

    Certificate loaded;
    ASSERT_TRUE(loaded.loadCertificate(path(certFile)));
    EXPECT_FALSE(loaded.loadPrivateKey(path(keyFile), DruString())); // never prompts
    EXPECT_FALSE(loaded.loadPrivateKey(path(keyFile), DruString(u"wrong")));
    EXPECT_TRUE(loaded.loadPrivateKey(path(keyFile), DruString(u"s3cret")));
}

TEST_F(CertificateTest, LoadAndSaveFailuresAreReportedByFalse) {
    fs::create_directories(dir / "bin");
    std::ofstream(dir / "bin" / "junk.pem") << "-----BEGIN CERTIFICATE-----\nnot base64\n";
    Certificate empty;
    EXPECT_FALSE(empty.loadCertificate(path(dir / "missing.crt")));
    EXPECT_FALSE(empty.loadCertificate(path(dir / "bin" / "junk.pem")));
    EXPECT_FALSE(empty.loadPrivateKey(path(dir / "missing.key"), DruString()));
    EXPECT_FALSE(empty.loadPrivateKey(path(dir / "bin" / "junk.pem"), DruString()));
    EXPECT_FALSE(empty.saveCertificate(path(certFile)));
    EXPECT_FALSE(empty.savePrivateKey(path(keyFile), DruString()));
    EXPECT_FALSE(fs::exists(certFile));

    // A certificate alone holds only a public key: there is no private key to save.
    ASSERT_TRUE(created->saveCertificate(path(certFile)));
    ASSERT_TRUE(empty.loadCertificate(path(certFile)));
    EXPECT_FALSE(empty.savePrivateKey(path(keyFile), DruString()));
}

TEST_F(CertificateTest, KeyFolderOpenToOthersIsTightened) {
    fs::create_directories(dir / "bin");
    fs::permissions(dir / "bin", fs::perms(0755));
    ASSERT_TRUE(created->savePrivateKey(path(keyFile), DruString()));
    EXPECT_EQ(modeOf(dir / "bin"), 0700u);
    EXPECT_EQ(modeOf(keyFile), 0600u);
}

TEST_F(CertificateTest, EmptyCertificateMakesATls12ServerContext) {
    Certificate empty;
    ASSERT_NE(empty.tlsContext(), nullptr);
    EXPECT_EQ(SSL_CTX_get_min_proto_version(empty.tlsContext()), TLS1_2_VERSION);
    EXPECT_EQ(empty.certificate(), nullptr);
    EXPECT_EQ(created->tlsContext(), nullptr);
}

TEST(CertificatePassphraseTest, CopiesAtMostTheBufferAndTerminatesIt) {
    char password[] = "secret";
    char buffer[8];
    EXPECT_EQ(Certificate::passphraseCallback(buffer, 8, 0, password), 6);
    EXPECT_STREQ(buffer, "secret");
    EXPECT_EQ(Certificate::passphraseCallback(buffer, 4, 0, password), 3);
    EXPECT_STREQ(buffer, "sec");
    EXPECT_EQ(Certificate::passphraseCallback(buffer, 6, 1, password), 5);
    EXPECT_STREQ(buffer, "secre");
}

} // namespace
} // namespace Uvra

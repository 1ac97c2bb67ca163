// The HTTP client through real proxies on loopback: tinyproxy asking for
// Basic credentials, squid with basic_ncsa_auth in front of nginx and of an
// FTP server.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "netservers.h"
#include "testsupport/tempdir.h"
#include "transport_rig.h"

using namespace VXUPD;
using testsupport::readFile;
using testsupport::writeFile;
using transporttest::Rig;

namespace {

class ProxyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder.reset(new testsupport::TempDir());
        // squid and vsftpd drop their rights: their files must be readable by others.
        std::filesystem::permissions(folder->path(), std::filesystem::perms(0711));
        const std::string docroot = folder->file("docroot");
        std::filesystem::create_directories(docroot + "/pub");
        std::filesystem::permissions(docroot, std::filesystem::perms(0755));
        std::filesystem::permissions(docroot + "/pub", std::filesystem::perms(0755));
        body = std::string(200000, 'p');
        for (size_t i = 0; i < body.size(); ++i) body[i] = char('a' + (i * 7) % 26);
        for (const char* name : {"a.bin", "b.bin", "pub/f.bin"}) {
            writeFile(docroot + "/" + name, body);
            std::filesystem::permissions(docroot + "/" + name, std::filesystem::perms(0644));
        }
        nginx.reset(new netservers::Nginx(folder->file("nginx"), docroot));
        tinyproxy.reset(new netservers::Tinyproxy(folder->file("tinyproxy"), "lyruser", "lyrpass"));
        squid.reset(new netservers::Squid(folder->file("squid"), "squser", "sqpass"));
        ftp.reset(new netservers::Vsftpd(folder->file("vsftpd"), docroot));
        if (!nginx->start()) startError += nginx->error();
        if (!tinyproxy->start()) startError += tinyproxy->error();
        if (!squid->start()) startError += squid->error();
        if (!ftp->start()) startError += ftp->error();
    }
    static void TearDownTestSuite() {
        ftp.reset();
        squid.reset();
        tinyproxy.reset();
        nginx.reset();
        folder.reset();
    }
    void SetUp() override {
        ASSERT_EQ(startError, "");
        dest = folder->file("dest" + std::to_string(++testNumber));
        std::filesystem::create_directories(dest);
    }
    static std::string site() { return "http://127.0.0.1:" + std::to_string(nginx->port()) + "/"; }

    static std::unique_ptr<testsupport::TempDir> folder;
    static std::unique_ptr<netservers::Nginx> nginx;
    static std::unique_ptr<netservers::Tinyproxy> tinyproxy;
    static std::unique_ptr<netservers::Squid> squid;
    static std::unique_ptr<netservers::Vsftpd> ftp;
    static std::string startError;
    static std::string body;
    static int testNumber;
    std::string dest;
};

std::unique_ptr<testsupport::TempDir> ProxyTest::folder;
std::unique_ptr<netservers::Nginx> ProxyTest::nginx;
std::unique_ptr<netservers::Tinyproxy> ProxyTest::tinyproxy;
std::unique_ptr<netservers::Squid> ProxyTest::squid;
std::unique_ptr<netservers::Vsftpd> ProxyTest::ftp;
std::string ProxyTest::startError;
std::string ProxyTest::body;
int ProxyTest::testNumber = 0;

}  // namespace

TEST_F(ProxyTest, TinyproxyBasicThenCredentialsFirst) {
    Rig rig;
    rig.useProxy("127.0.0.1", tinyproxy->port());
    rig.methods.add(AUTHORIZATION_BASIC, true);
    rig.credentials.set(STRING("lyruser"), STRING("lyrpass"));
    ASSERT_EQ(rig.fetch(site(), "a.bin", dest, int(body.size())), 0) << rig.trace();
    EXPECT_TRUE(readFile(dest + "/a.bin") == body);
    EXPECT_EQ(rig.recorder.count(" 407 "), 1u);
    EXPECT_TRUE(rig.traced("log: Trying authorize on proxy using 'Basic authorization'"));
    const size_t requestsBefore = rig.recorder.count("log: Sending HTTP request");
    ASSERT_EQ(rig.fetch(site(), "b.bin", dest, int(body.size())), 0) << rig.trace();
    EXPECT_TRUE(readFile(dest + "/b.bin") == body);
    EXPECT_EQ(rig.recorder.count(" 407 "), 1u);  // the second file sent its credentials at once
    EXPECT_EQ(rig.recorder.count("log: Sending HTTP request"), requestsBefore + 1);
    EXPECT_EQ(rig.recorder.count("\nProxy-Authorization: "), 2u);
    EXPECT_FALSE(rig.traced("lyrpass"));
    EXPECT_FALSE(rig.traced(basicCredentials(rig.credentials)));
}

TEST_F(ProxyTest, TinyproxyRefusesAWrongPassword) {
    Rig rig;
    rig.useProxy("127.0.0.1", tinyproxy->port());
    rig.methods.add(AUTHORIZATION_BASIC, false);
    rig.credentials.set(STRING("lyruser"), STRING("not-it"));
    EXPECT_EQ(rig.fetch(site(), "a.bin", dest), 32) << rig.trace();
    EXPECT_FALSE(std::filesystem::exists(dest + "/a.bin"));
    EXPECT_EQ(rig.http()->authorizationType, AUTHORIZATION_NONE);
    EXPECT_FALSE(rig.traced("not-it"));
}

TEST_F(ProxyTest, SquidHttpAndFtpFiles) {
    Rig rig;
    rig.useProxy("127.0.0.1", squid->port());
    rig.methods.add(AUTHORIZATION_BASIC, false);
    rig.credentials.set(STRING("squser"), STRING("sqpass"));
    ASSERT_EQ(rig.fetch(site(), "a.bin", dest, int(body.size())), 0) << rig.trace();
    EXPECT_TRUE(readFile(dest + "/a.bin") == body);

    const std::string ftpFolder = "ftp://127.0.0.1:" + std::to_string(ftp->port()) + "/pub/";
    ASSERT_EQ(rig.fetch(ftpFolder, "f.bin", dest, int(body.size())), 0) << rig.trace();
    EXPECT_TRUE(readFile(dest + "/f.bin") == body);
    EXPECT_TRUE(rig.traced("GET " + ftpFolder + "f.bin HTTP/1.0"));
    EXPECT_EQ(rig.fetch(ftpFolder, "missing.bin", dest), 6) << rig.trace();
    EXPECT_FALSE(std::filesystem::exists(dest + "/missing.bin"));
    EXPECT_FALSE(rig.traced("sqpass"));
}

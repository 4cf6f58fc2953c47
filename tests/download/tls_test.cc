// Certificate checks on request: servers with a good, an expired, a
// wrong-name and a self-signed certificate, made with the openssl command
// for each run, fetched with the checks off (the default) and on.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "download_harness.h"
#include "globals.h"
#include "http_sim_process.h"
#include "process.h"

namespace {

// kDoneSeconds bounds each RunAll, and kOpensslMs bounds each openssl run.
constexpr int kDoneSeconds = 30;
constexpr int kOpensslMs = 60000;
// Spelled out as a number to compare with m_iCurlRetCode.
constexpr long kPeerFailedVerification = 60;  // CURLE_PEER_FAILED_VERIFICATION
const char kHost[] = "tls.test";

// Runs openssl with dir as the working directory, writing its output to openssl.out and its errors
// to openssl.err, which failed assertions print. It is true only when the child starts and exits
// with status 0 within kOpensslMs.
bool Openssl(const testsupport::TempDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/openssl");
  testsupport::Child child;
  return child.Start(args, dir.path(), {}, dir.File("openssl.out"), dir.File("openssl.err")) &&
         child.Wait(kOpensslMs) == 0;
}

// A certificate for `name` in `folder` (key.pem, cert.pem, as http_sim reads
// them), signed by ca.pem or by itself, valid for `days` (negative: expired).
bool MakeServerCert(const testsupport::TempDir& dir, const std::string& folder,
                    const std::string& name, int days, bool selfSigned) {
  const std::string out = dir.File(folder);
  // The .ext file carries the subjectAltName for the CA-signed path; the self-signed path passes
  // the same name through -addext.
  testsupport::WriteFile(dir.File(folder + ".ext"), "subjectAltName=DNS:" + name + "\n");
  if (system(("mkdir -p " + out).c_str()) != 0) return false;
  if (selfSigned) {
    return Openssl(dir, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + name,
                         "-addext", "subjectAltName=DNS:" + name, "-days", std::to_string(days),
                         "-keyout", out + "/key.pem", "-out", out + "/cert.pem"});
  }
  // The CA-signed path first makes a key and a signing request, then signs it with ca.key.
  // -CAcreateserial makes the serial file on the first signing.
  if (!Openssl(dir, {"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + name, "-keyout",
                     out + "/key.pem", "-out", dir.File(folder + ".csr")})) {
    return false;
  }
  const std::vector<std::string> sign = {"x509",
                                         "-req",
                                         "-in",
                                         dir.File(folder + ".csr"),
                                         "-CA",
                                         dir.File("ca.pem"),
                                         "-CAkey",
                                         dir.File("ca.key"),
                                         "-CAcreateserial",
                                         "-extfile",
                                         dir.File(folder + ".ext"),
                                         "-out",
                                         out + "/cert.pem"};
  // The first try passes days as given, negative too.
  std::vector<std::string> valid = sign;
  valid.insert(valid.end(), {"-days", std::to_string(days)});
  if (Openssl(dir, valid)) return true;
  // OpenSSL releases that refuse a negative -days take explicit dates.
  std::vector<std::string> past = sign;
  // The fallback runs only for a negative days value and uses a fixed validity window that has
  // already ended. A failure with a positive days value returns false without it.
  past.insert(past.end(), {"-not_before", "20200101000000Z", "-not_after", "20200102000000Z"});
  return days < 0 && Openssl(dir, past);
}

// passesChecks tells whether a fetch with checks on, trusting ca.pem, succeeds.
struct Server {
  const char* folder;
  const char* name;  // the name the certificate is made out to
  int days;
  bool selfSigned;
  bool passesChecks;
};

// expired is signed with days -1. wrongname is made out to other.test while every URL names
// tls.test. selfsigned is not signed by the test CA.
const Server kServers[] = {
    {"good", kHost, 2, false, true},
    {"expired", kHost, -1, false, false},
    {"wrongname", "other.test", 2, false, false},
    {"selfsigned", kHost, 2, true, false},
};

TEST(TlsChecks, OffFetchesEveryServerOnChecksOnlyTheGoodOne) {
  testsupport::TempDir dir;
  // The CA has to exist before any CA-signed server certificate, since MakeServerCert signs with
  // ca.pem and ca.key.
  ASSERT_TRUE(
      Openssl(dir, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=test ca",
                    "-days", "2", "-keyout", dir.File("ca.key"), "-out", dir.File("ca.pem")}))
      << testsupport::ReadFile(dir.File("openssl.err"));
  // One server per certificate, each on its own loopback address.
  std::vector<std::unique_ptr<HttpSimProcess>> sims;
  for (size_t i = 0; i < sizeof kServers / sizeof kServers[0]; ++i) {
    const Server& s = kServers[i];
    ASSERT_TRUE(MakeServerCert(dir, s.folder, s.name, s.days, s.selfSigned))
        << s.folder << ": " << testsupport::ReadFile(dir.File("openssl.err"));
    // Server i listens on 127.0.0.(i+1). Each item pins that same address, so the shared name
    // tls.test reaches the server holding the matching certificate.
    sims.emplace_back(new HttpSimProcess(dir.path(), {"https"}, "127.0.0." + std::to_string(i + 1),
                                         0, dir.File(s.folder)));
  }
  for (bool verify : {false, true}) {
    SCOPED_TRACE(verify ? "checks on" : "checks off");
    // Checks off uses no extra settings. Checks on names ca.pem as the CA file, so the good
    // certificate can verify.
    DownloadHarness h(verify ? "tls_verify=1\ntls_ca_file=" + dir.File("ca.pem") + "\n"
                             : std::string());
    std::vector<tagURL_ITEM*> items;
    for (size_t i = 0; i < sims.size(); ++i) {
      items.push_back(h.NewItem(std::string("https://") + kHost + ":" +
                                std::to_string(sims[i]->Port("https")) + "/" + kServers[i].folder +
                                "?body=ok"));
      items.back()->m_iIP = Addr(("127.0.0." + std::to_string(i + 1)).c_str());
    }
    ASSERT_TRUE(h.RunAll(items, kDoneSeconds));
    for (size_t i = 0; i < items.size(); ++i) {
      SCOPED_TRACE(kServers[i].folder);
      // Checks off fetch every server. With checks on, for example, selfsigned must end with code
      // 60 and an empty body.
      const bool fetched = !verify || kServers[i].passesChecks;
      RetData* r = h.ResultOf(items[i]);
      EXPECT_EQ(r->m_iCurlRetCode, fetched ? 0 : kPeerFailedVerification);
      EXPECT_EQ(r->m_strHtml, fetched ? "ok" : "");
    }
  }
}

TEST(TlsChecks, SettingsThatCannotBeUsedStopCreate) {
  // Rejected are a tls_verify of 2, a missing CA file or folder with checks on, http_version 3 and
  // the spelling 2.0.
  const char* const bad[] = {
      "tls_verify=2\n",
      "tls_verify=1\ntls_ca_file=/no/such/ca.pem\n",
      "tls_verify=1\ntls_ca_path=/no/such/folder\n",
      "http_version=3\n",
      "http_version=2.0\n",
  };
  // Holds every key Create requires, so each failure below comes from the added lines alone.
  const std::string base =
      "[download]\nmax_redirect_count=5\ndownload_timeout=20\nconnect_timeout=5\n"
      "meta_jump_max_second=3\nignore_meta_jump_size=10000\ndownload_max_length=1000\n"
      "user_agent=User-Agent: x\n";
  const std::string path = ScratchDir() + "/tls.ini";
  for (const char* lines : bad) {
    std::ofstream(path) << base << lines;
    std::atomic<int> inflight{0};
    DownLoadThread t("", 2097152, inflight, 0, kParallelPerThread);
    EXPECT_FALSE(t.Create(path.c_str())) << lines;
  }
  // With checks off, a missing CA file is accepted, and so is http_version=2.
  std::ofstream(path) << base << "tls_verify=0\ntls_ca_file=/no/such/ca.pem\nhttp_version=2\n";
  std::atomic<int> inflight{0};
  DownLoadThread t("", 2097152, inflight, 0, kParallelPerThread);
  EXPECT_TRUE(t.Create(path.c_str())) << "CA settings are read only with checks on";
}

}  // namespace

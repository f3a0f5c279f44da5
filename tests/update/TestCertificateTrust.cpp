// Makes the framework's requests in the feed tests trust the test server's certificate as well.
// The test program is linked with --wrap=curl_easy_init, so every handle the framework creates passes
// through here; verification of peer and host stays on, only the set of trusted roots is the test's.
#include "TestCertificateTrust.h"

#include <curl/curl.h>

namespace
{
std::string trustedCertificateFile;
}

void setTestCertificateFile (const std::string& pemFile) { trustedCertificateFile = pemFile; }

extern "C" CURL* __real_curl_easy_init();

extern "C" CURL* __wrap_curl_easy_init()
{
    auto* curl = __real_curl_easy_init();

    if (curl != nullptr && !trustedCertificateFile.empty())
        curl_easy_setopt (curl, CURLOPT_CAINFO, trustedCertificateFile.c_str());

    return curl;
}

// TLS for the tests' own servers (the stand-in service and the hostile
// server): one self-signed certificate for 127.0.0.1 and localhost, kept with
// the fixtures (tests/fixtures/tls) and valid for a hundred years, which a
// test process trusts once it calls trustStandInCertificate().
#pragma once

#include <QSslConfiguration>

namespace cartolan::test {

// Which protocol a test server speaks.
enum class Scheme { http, https };

// The servers' side: the certificate and its key.
QSslConfiguration standInServerTls();

// Adds the certificate to the authorities of the default TLS configuration,
// in this process only: every request made afterwards trusts the servers.
// Called again, it does nothing more.
void trustStandInCertificate();

}  // namespace cartolan::test

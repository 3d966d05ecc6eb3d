/*
 * Gives test servers a TLS setup built from a PEM certificate and key in the fixtures folder, and
 * makes that same certificate an authority for this process's clients. Both sides share one
 * certificate object, loaded on first use.
 */
#include "support/stand_in_tls.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <gtest/gtest.h>

namespace cartolan::test {

namespace {

QByteArray fixture(const char* name) {
  QFile file(QStringLiteral(CARTOLAN_TEST_SOURCE_DIR "/fixtures/tls/") + QLatin1String(name));
  // A failed open marks the test as failed but still returns empty bytes.
  if (!file.open(QIODevice::ReadOnly)) ADD_FAILURE() << "cannot read the test certificate's " << name;
  return file.readAll();
}

const QSslCertificate& certificate() {
  static const QSslCertificate loaded(fixture("stand_in.crt"), QSsl::Pem);
  return loaded;
}

}  // namespace

QSslConfiguration standInServerTls() {
  QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
  configuration.setLocalCertificate(certificate());
  configuration.setPrivateKey(QSslKey(fixture("stand_in.key"), QSsl::Ec, QSsl::Pem));
  configuration.setPeerVerifyMode(QSslSocket::VerifyNone);  // clients show no certificate
  return configuration;
}

void trustStandInCertificate() {
  QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
  // The authority list itself records an earlier call, so no flag is needed.
  if (configuration.caCertificates().contains(certificate())) return;
  configuration.addCaCertificate(certificate());
  QSslConfiguration::setDefaultConfiguration(configuration);
}

}  // namespace cartolan::test

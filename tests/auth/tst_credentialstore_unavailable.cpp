/*
 * Checks that CredentialStore fails cleanly when no Secret Service is reachable and leaves no copy
 * of the secret on disk. main isolates HOME and the XDG directories in a temporary directory and
 * clears the display variables before the QCoreApplication exists. It then hands that directory to
 * the test object. After a failed write and a lenient read, the test searches the directory for
 * the secret.
 */
#include "CredentialStore.h"
#include "TestFiles.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <memory>

using namespace quillbrook;

// Runs without any Secret Service: the session bus address points at a socket
// that does not exist, and HOME and the XDG directories are a fresh directory
// so that anything a fallback writes would be found there.
class CredentialStoreUnavailableTest : public QObject
{
    Q_OBJECT

public:
    explicit CredentialStoreUnavailableTest(const QString& home) : home(home) {}

private:
    const QString home;

    QStringList filesContaining(const QByteArray& needle) const
    {
        return quillbrook::test::filesContaining(home, needle);
    }

private slots:
    void writeFailsWithoutFallback()
    {
        const QString secret = QStringLiteral("never-in-clear-7f3a9c");
        auto store = std::make_unique<CredentialStore>(QStringLiteral("Quillbrook"));
        QString writeError;
        bool written = false;
        store->write(QStringLiteral("acc/imap/password"), secret, [&](QString, QString error) {
            writeError = error;
            written = true;
        });
        QVERIFY(QTest::qWaitFor([&] { return written; }, 30000));
        // The write must fail, and its error text must be at most 1024 characters long.
        QVERIFY(!writeError.isEmpty());
        QVERIFY(writeError.size() <= 1024);

        QString readValue;
        QString readError;
        bool read = false;
        store->read(
            QStringLiteral("acc/imap/password"),
            [&](QString value, QString error) {
                readValue = value;
                readError = error;
                read = true;
            },
            true);
        QVERIFY(QTest::qWaitFor([&] { return read; }, 30000));
        QCOMPARE(readValue, QString());
        // The store is destroyed before the scan, so anything it writes on shutdown is also
        // caught.
        store.reset();

        QVERIFY(QDir(home).exists());
        // Both the raw UTF-8 bytes and their Base64 form are searched, so an encoded copy would
        // also be found.
        QCOMPARE(filesContaining(secret.toUtf8()), QStringList());
        QCOMPARE(filesContaining(secret.toUtf8().toBase64()), QStringList());
    }
};

int main(int argc, char** argv)
{
    QTemporaryDir scratch;
    if (!scratch.isValid())
        return 1;
    // The environment is changed before QCoreApplication and the store are created, so both see
    // the isolated paths.
    quillbrook::test::isolateHome(QFile::encodeName(scratch.path()));
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
    QCoreApplication application(argc, argv);
    CredentialStoreUnavailableTest test(scratch.path());
    return QTest::qExec(&test, argc, argv);
}

#include "tst_credentialstore_unavailable.moc"

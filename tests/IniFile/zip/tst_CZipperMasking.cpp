#include "IniFile/zip/CZipper.h"

#include "IniFile/masking/CCredentialMasker.h"

#include "common/CTestEnvironment.h"
#include "common/CTestTree.h"
#include "common/CZipListing.h"
#include "common/CZipperSpies.h"

#include <QSignalSpy>
#include <QTest>

#include <algorithm>

#include <unistd.h>

using namespace ZipperRecords;

class tst_CZipperMasking : public CEnvironmentTest
{
    Q_OBJECT

private Q_SLOTS:
    void masksCredentials();
    void masksAcrossCutsOfLongLines_data();
    void masksAcrossCutsOfLongLines();
    void masksAnEntryOpenedWithZip64Sizes();
};

// Credentials are masked in the packed text, also where a value or a key block crosses a
// block boundary, the same for any number of workers; the files stay as they were, a binary
// file is packed as it is, and masked.txt names every value. Masking is off by default, as in
// every other case here, where the entries are the files.
void tst_CZipperMasking::masksCredentials()
{
    const QByteArray filler = "2026-12-07 09:15:02 uploaded Bericht.pdf to the server\n";
    QByteArray log;
    const auto padTo = [&](qint64 size) {
        while (log.size() + filler.size() < size)
            log += filler;
        log += QByteArray(size - log.size() - 1, '.') + '\n';
    };
    padTo(blockSize - 25);
    log += "GET /cb?refresh_token=r-t0k3n-across 200\n";
    padTo(2 * blockSize - 32);
    log +=
        "-----BEGIN RSA PRIVATE KEY-----\nMIIEpAIBAAKCAQEA\nx9k2\n-----END RSA PRIVATE KEY-----\n"
        "proxy Wint3r! as V2ludDNyIQ==\n";
    padTo(2 * blockSize + 100000);
    log += "no line end: pwd=x";
    const QByteArray binary("pass\0word=kept\n", 15);
    const QByteArray header = "Authorization: Bearer abc\n";
    // Logs truncated under a writer that kept its offset: a hole, then text.
    const QByteArray hole = QByteArray(20000, '\0') + "token=t0k\n";
    QByteArray bigHole = QByteArray(blockSize + 5, '\0');
    while (bigHole.size() < 2 * blockSize + 1000)
        bigHole += filler;
    bigHole += "pwd=h0le\n";
    QVERIFY(CTestTree::write(dir + "logs/app.log", log));
    QVERIFY(CTestTree::write(dir + "logs/sub/hole.log", hole));
    QVERIFY(CTestTree::write(dir + "logs/big-hole.log", bigHole));
    QVERIFY(CTestTree::write(dir + "logs/sub/data.bin", binary));
    QVERIFY(CTestTree::write(dir + "logs/sub/header.log", header));

    QStringList hashes[2];
    for (int workers : {1, 3}) {
        const QString archive = dir + QString("m%1.zip").arg(workers);
        CZipper zipper;
        zipper.setWorkerCount(workers);
        zipper.setCredentialMasking(true, "Wint3r!");
        QSignalSpy counts(&zipper, &CZipper::credentialsMasked);
        expect(QtDebugMsg, "masked 6 credentials in " + dir + "logs/app.log");
        expect(QtDebugMsg, "masked 1 credentials in " + dir + "logs/sub/header.log");
        expect(QtDebugMsg, "masked 1 credentials in " + dir + "logs/sub/hole.log");
        expect(QtDebugMsg, "masked 1 credentials in " + dir + "logs/big-hole.log");
        QVERIFY(zipper.zip(dir + "logs", archive, false));
        const CZipListing listing(archive);
        QVERIFY(listing.valid);
        hashes[workers == 1 ? 0 : 1] = listing.hashes;
        QVERIFY(zipper.unzip(archive, dir + QString("out%1").arg(workers)));
        QCOMPARE(counts.size(), 4);
        QCOMPARE(counts.last().at(0).toLongLong(), 9);
    }
    QCOMPARE(hashes[1], hashes[0]);
    QCOMPARE(QDir(dir).entryList(QDir::Hidden | QDir::Files).filter(".masked-"), {});
    QCOMPARE(CTestTree::content(dir + "logs/app.log"), log);
    QCOMPARE(CTestTree::content(dir + "logs/sub/header.log"), header);
    QCOMPARE(CTestTree::content(dir + "out1/sub/data.bin"), binary);
    CCredentialMasker whole("Wint3r!");
    const QByteArray masked = CTestTree::content(dir + "out1/app.log");
    QCOMPARE(masked, whole.mask(log));
    for (const char* secret : {"r-t0k3n", "MIIE", "x9k2", "Wint3r!", "V2lu", "pwd=x"})
        QVERIFY2(!masked.contains(secret), secret);
    QVERIFY(CTestTree::content(dir + "out1/sub/hole.log").endsWith("token=[masked]\n"));
    QVERIFY(CTestTree::content(dir + "out1/big-hole.log").endsWith("pwd=[masked]\n"));
    QCOMPARE(CTestTree::content(dir + "out1/sub/header.log"), "Authorization: Bearer [masked]\n");
    QList<QByteArray> lines = CTestTree::content(dir + "out1/masked.txt").split('\n');
    QCOMPARE(lines.takeFirst(), "Credentials were replaced by [masked] in this archive only: the "
                                "user's own files were not changed.");
    lines.removeFirst();
    QCOMPARE(lines.takeLast(), "");
    const qint64 keyLine = log.left(2 * blockSize).count('\n');
    std::sort(lines.begin(), lines.end());
    QCOMPARE(lines,
             (QList<QByteArray>{
                 "app.log:" + QByteArray::number(keyLine + 1) + ": private key",
                 "app.log:" + QByteArray::number(keyLine + 2) + ": private key",
                 "app.log:" + QByteArray::number(keyLine + 4) + ": proxy password",
                 "app.log:" + QByteArray::number(keyLine + 4) + ": proxy password",
                 "app.log:" + QByteArray::number(log.count('\n') + 1) + ": credential key",
                 "app.log:" + QByteArray::number(log.left(blockSize).count('\n') + 1) +
                     ": credential key",
                 "big-hole.log:" + QByteArray::number(bigHole.count('\n')) + ": credential key",
                 "sub/header.log:1: authorization header", "sub/hole.log:1: credential key"}));
}

void tst_CZipperMasking::masksAcrossCutsOfLongLines_data()
{
    QTest::addColumn<QByteArray>("credential");
    QTest::addColumn<int>("shift");
    const QByteArray key = " password=S3cr3t-value ";
    // Where the credential starts, from the cut: ending there, its value, separator or key
    // across it, starting there.
    for (int shift : {-23, -20, -14, -10, -6, 0})
        QTest::addRow("key and value, %d", shift) << key << shift;
    const QByteArray header = " \"Authorization\": \"Bearer abc.Def-123_xyz\" ";
    for (int shift : {-22, -5})
        QTest::addRow("header, %d", shift) << header << shift;
    const QByteArray jwt = " eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.SflKxwRJSMeKKF2QT4f ";
    QTest::addRow("token") << jwt << -40;
}

// A line longer than a block is masked as the whole line would be, also where a credential
// crosses a cut: once, whichever side of the cut owns it, on the line masked.txt names, the
// same for any number of workers. The line crosses two cuts, one in the block both of whose
// ends are cut.
void tst_CZipperMasking::masksAcrossCutsOfLongLines()
{
    QFETCH(QByteArray, credential);
    QFETCH(int, shift);
    const QByteArray filler = "2026-12-07 09:15:02 uploaded Bericht.pdf\n";
    QByteArray log;
    while (log.size() < blockSize - 2000)
        log += filler;
    const QByteArray field = "id=42&name=report ";
    while (log.size() < 3 * blockSize + 3000)
        log += field;
    log += '\n' + filler;
    for (const qint64 cut : {blockSize, 2 * blockSize})
        log.replace(cut + shift, credential.size(), credential);
    QVERIFY(CTestTree::write(dir + "logs/app.log", log));
    CCredentialMasker whole;
    const QByteArray masked = whole.mask(log);
    QCOMPARE(whole.masked().size(), 2);
    const QByteArray kind = CCredentialMasker::kindName(whole.masked().first().kind).toUtf8();
    const QByteArray expectedList =
        "app.log:" + QByteArray::number(whole.masked().first().line) + ": " + kind + '\n';

    QStringList hashes[2];
    for (int workers : {1, 3}) {
        const QString archive = dir + QString("m%1.zip").arg(workers);
        CZipper zipper;
        zipper.setWorkerCount(workers);
        zipper.setCredentialMasking(true);
        expect(QtDebugMsg, "masked 2 credentials in " + dir + "logs/app.log");
        QVERIFY(zipper.zip(dir + "logs", archive, false));
        const CZipListing listing(archive);
        QVERIFY(listing.valid);
        hashes[workers == 1 ? 0 : 1] = listing.hashes;
        const QString out = dir + QString("out%1/").arg(workers);
        QVERIFY(zipper.unzip(archive, out));
        QVERIFY(CTestTree::content(out + "app.log") == masked);
        const QList<QByteArray> lines = CTestTree::content(out + "masked.txt").split('\n');
        QCOMPARE(lines.mid(2).join('\n'), expectedList + expectedList);
    }
    QCOMPARE(hashes[1], hashes[0]);
}

// A masked text file of 512 MiB is opened with zip64 sizes, as masking could make it pass 4 GiB,
// and stays below: its local header asks for the version the central record asks for, so the
// archive reads back as written. The log starts with a hole, which takes no room on the disk.
void tst_CZipperMasking::masksAnEntryOpenedWithZip64Sizes()
{
    const QString log = dir + "logs/big.log";
    QVERIFY(CTestTree::write(log, ""));
    const QByteArray tail = "pwd=p1\n";
    QVERIFY(QFile::resize(log, 512 * 1024 * 1024 - tail.size()));
    QFile file(log);
    QVERIFY(file.open(QIODevice::Append));
    QCOMPARE(file.write(tail), tail.size());
    file.close();
    CZipper zipper;
    zipper.setCredentialMasking(true);
    expect(QtDebugMsg, "masked 1 credentials in " + log);
    QVERIFY2(zipper.zip(dir + "logs", dir + "big.zip", false), qPrintable(zipper.lastError()));
    const CZipListing listing(dir + "big.zip");
    QVERIFY(listing.valid);
    QCOMPARE(listing.sizes.first(), 512 * 1024 * 1024 + CCredentialMasker::marker.size() - 2);
}

QTEST_GUILESS_MAIN(tst_CZipperMasking)
#include "tst_CZipperMasking.moc"

#include "IniFile/zip/CZipper.h"

#include "IniFile/masking/CCredentialMasker.h"

#include "common/CExpect.h"
#include "common/CFaultInjection.h"
#include "common/CTestChild.h"
#include "common/CTestEnvironment.h"
#include "common/CTestTree.h"
#include "common/CZipListing.h"
#include "common/CZipperSpies.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iterator>
#include <thread>

#include <unistd.h>

namespace {

const qint64 blockSize = 4 * 1024 * 1024;
// The largest file compressed whole, in one piece.
const qint64 wholeSize = 2 * blockSize;

QByteArray sha256(const QByteArray& content)
{
    return QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex();
}

// Whether this process holds path open.
bool isOpenHere(const QString& path)
{
    QDirIterator descriptors("/proc/self/fd", QDir::Files | QDir::System);
    while (descriptors.hasNext()) {
        if (QFile::symLinkTarget(descriptors.next()) == path)
            return true;
    }
    return false;
}

// Runs a shell command line, waiting up to timeout ms (-1: without limit); true when it ends
// with 0. Its error output goes to failure.
bool shell(const QString& command, QString& failure, int timeout = 120000)
{
    QProcess process;
    // bsdtar converts names to the locale's character set and refuses UTF-8 names in the C
    // locale, which is what a bare CI shell has.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    process.setProcessEnvironment(environment);
    process.start("sh", {"-c", command});
    const bool ok = process.waitForFinished(timeout) &&
                    process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    failure = command + ": " + process.readAllStandardError();
    return ok;
}

void expect(QtMsgType type, const QString& text, const QString& function = "zip")
{
    CExpect::record(type, "CZipper.cpp", "CZipper::" + function, text);
}

// Counts the "aborting ..." records of zip, whatever QTest does with them.
std::atomic<int> abortRecords;
QtMessageHandler previousHandler = nullptr;

void countAbortRecords(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    abortRecords += text.endsWith(" CZipper::zip ] aborting ...");
    previousHandler(type, context, text);
}

} // namespace

class tst_CZipper : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void checkFailures_data();
    void checkFailures();
    void packs_data();
    void packs();
    void failsAfterStart_data();
    void failsAfterStart();
    void skipsWhatIsNoFile();
    void leavesNothingOutSilently_data();
    void leavesNothingOutSilently();
    void sameArchiveForAnyWorkerCount_data();
    void sameArchiveForAnyWorkerCount();
    void largeEntryBesideNonAsciiName();
    void masksCredentials();
    void masksAcrossCutsOfLongLines_data();
    void masksAcrossCutsOfLongLines();
    void masksAnEntryOpenedWithZip64Sizes();
    void packsLiveFilesAsOpened_data();
    void packsLiveFilesAsOpened();
    void failsOnFullDisk_data();
    void failsOnFullDisk();
    void checkReadsTheStorage_data();
    void checkReadsTheStorage();
    void packsAFullEntryCount_data();
    void packsAFullEntryCount();

    void killedWhileAdding();
    void checkCatchesCorruption_data();
    void checkCatchesCorruption();
    void foldersExtractReadable();
    void storesDatesReadersAccept_data();
    void storesDatesReadersAccept();
    void readErrorFails();
    void keepsGoingPastUnreadableFiles_data();
    void keepsGoingPastUnreadableFiles();
    void abortDuringLargeFile();
    void jobTable();
    void passesOverJobs();

private:
    std::unique_ptr<CTestEnvironment> environment;
    QString dir;
};

void tst_CZipper::init()
{
    // The old folder goes first: made inside its temporary folder, the new one would be removed
    // with it.
    QVERIFY(CTestEnvironment::renew(environment));
    dir = environment->root();
}

void tst_CZipper::checkFailures_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("append");
    QTest::addColumn<QString>("target");
    QTest::newRow("root") << "/" << false << "new.zip";
    QTest::newRow("missing source") << "missing" << false << "new.zip";
    QTest::newRow("new archive over an existing file") << "logs" << false << "existing.zip";
    QTest::newRow("append to a missing archive") << "logs" << true << "new.zip";
    QTest::newRow("target is a folder") << "logs" << false << "folder.zip";
}

// Failed checks create nothing, log nothing and change nothing.
void tst_CZipper::checkFailures()
{
    QFETCH(QString, source);
    QFETCH(bool, append);
    QFETCH(QString, target);
    const QString base = environment->makeDir("work");
    QVERIFY(CTestTree::make(base, "logs/a.log=a;existing.zip=not touched;folder.zip/"));
    CZipper zipper;
    CZipperSpies spies(zipper, false);
    QVERIFY(!zipper.zip(source == "/" ? source : base + source, base + target, append));
    QCOMPARE(spies.error.size(), 1);
    QCOMPARE(spies.error.first().first().toUInt(), 0u);
    QCOMPARE(spies.started.size() + spies.progress.size(), 0);
    QCOMPARE(CTestTree::describe(base), "existing.zip=not touched;folder.zip/;logs/;logs/a.log=a");
}

void tst_CZipper::packs_data()
{
    QTest::addColumn<QString>("tree");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("single file") << "a/b/log.txt=twelve bytes"
                                 << "a/b/log.txt" << QStringList{"log.txt"};
    QTest::newRow("folders first, trailing slash")
        << "logs/x.txt=xx;logs/sub/y.txt=yyy"
        << "logs/" << QStringList{"sub/", "sub/y.txt", "x.txt"};
    QTest::newRow("empty folder") << "logs/"
                                  << "logs" << QStringList();
    QTest::newRow("hidden, empty, linked and non-ASCII entries")
        << "logs/empty.log=;logs/.hidden.log=hidden;logs/empty folder/;logs/журнал/日本語.txt=ja;"
           "logs/old/Größe 1.log=*5000;logs/link.log->old/Größe 1.log;logs/linked folder->old"
        << "logs" << QStringList{".hidden.log",     "empty folder/", "empty.log",        "old/",
                                 "old/Größe 1.log", "журнал/",       "журнал/日本語.txt"};
    QTest::newRow("ASCII names below a non-ASCII folder")
        << "Jürgen/logs/sub/a.log=a"
        << "Jürgen/logs" << QStringList{"sub/", "sub/a.log"};
}

void tst_CZipper::packs()
{
    QFETCH(QString, tree);
    QFETCH(QString, source);
    QFETCH(QStringList, names);
    QVERIFY(CTestTree::make(dir, tree));
    const QString target = dir + "packed.zip";
    CZipper zipper;
    CZipperSpies spies(zipper, false);
    QSignalSpy verifyStarted(&zipper, &CZipper::verifyStarted);
    QVERIFY(zipper.zip(dir + source, target, false));
    QCOMPARE(spies.error.size(), 0);
    QCOMPARE(spies.started.size() + spies.finished.size(), 2);
    QCOMPARE(verifyStarted.size(), 1);
    QCOMPARE(zipper.lastError(), QString());
    const CZipListing listing(target);
    QVERIFY(listing.valid);
    QCOMPARE(listing.sortedNames(), names);
    QVERIFY(std::is_partitioned(listing.names.cbegin(), listing.names.cend(),
                                [](const QString& name) { return name.endsWith('/'); }));
    // Only the names that need it carry the UTF-8 flag.
    QStringList nonAscii;
    std::copy_if(listing.names.cbegin(), listing.names.cend(), std::back_inserter(nonAscii),
                 [](const QString& name) { return name.toUtf8().size() != name.size(); });
    QCOMPARE(listing.utf8Names, nonAscii);
    // Info-ZIP's unzip 6.0 extracts nothing that asks for a version above 4.6.
    for (int version : listing.versionsNeeded)
        QVERIFY2(version <= 20, qPrintable(QString::number(version)));
    // One report per entry, in archive order: total, running count, this file's bytes, name.
    const QFileInfo root(dir + source);
    const QString base = (root.isDir() ? root.filePath() : root.path()) + '/';
    QCOMPARE(spies.progress.size(), names.size());
    for (int i = 0; i < names.size(); ++i) {
        const QFileInfo entry(QDir::cleanPath(base + listing.names.at(i)));
        const qint64 size = entry.isDir() ? 0 : entry.size();
        QCOMPARE(listing.sizes.at(i), size);
        // A file's entry carries its modification time, to the two seconds the format holds.
        if (!entry.isDir()) {
            const QDateTime modified = entry.lastModified();
            QCOMPARE(
                listing.times.at(i),
                modified.addSecs(-(modified.time().second() % 2)).toString("yyyy-MM-dd hh:mm:ss"));
        }
        QCOMPARE(spies.progress.at(i),
                 (QList<QVariant>{quint32(names.size()), quint32(i + 1), size, entry.fileName()}));
    }
}

void tst_CZipper::failsAfterStart_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("target");
    // %1 stands for the target, %2 for the unreadable file.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("kept");
    QTest::newRow("target folder missing") << "logs/sub/locked.log"
                                           << "missing/a.zip"
                                           << "failed to create zip target: %1" << QStringList();
    QTest::newRow("unreadable file") << "logs"
                                     << "locked.zip"
                                     << "failed to open sourceFile: %2" << QStringList{"sub/"};
}

void tst_CZipper::failsAfterStart()
{
    QFETCH(QString, source);
    QFETCH(QString, target);
    QFETCH(QString, text);
    QFETCH(QStringList, kept);
    const QString locked = environment->writeFile("logs/sub/locked.log", "x");
    if (!kept.isEmpty()) {
        QVERIFY(QFile::setPermissions(locked, QFileDevice::WriteOwner));
        if (QFile(locked).open(QIODevice::ReadOnly))
            QSKIP("permission bits do not apply to this user");
    }
    text.replace("%1", dir + target).replace("%2", locked);
    // A "zip target" record ends with the library's error code.
    CExpect::recordMatching(QtCriticalMsg, "CZipper.cpp", "CZipper::zip",
                            QRegularExpression::escape(text) +
                                (text.contains("zip target") ? " -?\\d+( - .+)?" : ""));
    CZipper zipper;
    CZipperSpies spies(zipper, false);
    QVERIFY(!zipper.zip(dir + source, dir + target, false));
    QCOMPARE(spies.started.size() + spies.error.size(), 2);
    QCOMPARE(spies.finished.size(), 0);
    // What was written before the failure stays, as a complete archive.
    const CZipListing listing(dir + target);
    QCOMPARE(listing.names, kept);
    QCOMPARE(listing.valid, !kept.isEmpty());
}

// A FIFO and a dangling link are skipped with a warning, without blocking; they still count.
void tst_CZipper::skipsWhatIsNoFile()
{
    const QString source = environment->writeFile("logs/a.log", "a").chopped(5);
    QVERIFY(QProcess::execute("mkfifo", {source + "pipe"}) == 0);
    QVERIFY(QFile::link(dir + "nowhere", source + "dangling"));
    CZipper zipper;
    CZipperSpies spies(zipper, false);
    for (const char* name : {"pipe", "dangling"})
        expect(QtWarningMsg, "skipping " + source + name + " , not a file ...");
    QVERIFY(zipper.zip(source, dir + "skip.zip", false));
    QCOMPARE(spies.progress.size(), 1);
    QCOMPARE(spies.progress.first().at(0).toUInt(), 3u);
    QCOMPARE(CZipListing(dir + "skip.zip").names, QStringList{"a.log"});
}

void tst_CZipper::leavesNothingOutSilently_data()
{
    QTest::addColumn<QList<QByteArray>>("paths");
    QTest::addColumn<QString>("locked");
    // %R stands for the packed folder.
    QTest::addColumn<QStringList>("warnings");
    QTest::addColumn<QList<QByteArray>>("names");
    QByteArray deep;
    for (int level = 0; level < 24; ++level)
        deep += QByteArray(180, char('a' + level)) + '/';
    QTest::newRow("file name not UTF-8")
        << QList<QByteArray>{"ok.log", "caf\xe9.log"} << QString() << QStringList()
        << QList<QByteArray>{"caf\xe9.log", "ok.log"};
    QTest::newRow("folder name not UTF-8")
        << QList<QByteArray>{"bad\xff/inner.log", "bad\xff/Größe/", "ok/"} << QString()
        << QStringList()
        << QList<QByteArray>{"bad\xff/", "bad\xff/Größe/", "bad\xff/inner.log", "ok/"};
    QTest::newRow("path longer than the system opens")
        << QList<QByteArray>{"ok.log", deep + "deep.log"} << QString()
        << QStringList{"skipping %R" + QString::fromLatin1(deep) +
                       "deep.log , path longer than 4095 bytes"}
        << QList<QByteArray>{"ok.log"};
    QTest::newRow("unreadable folder")
        << QList<QByteArray>{"ok.log", "locked/inner.log"} << QString("locked")
        << QStringList{"skipping %Rlocked , cannot read folder: Permission denied"}
        << QList<QByteArray>{"locked/", "ok.log"};
}

// What cannot be packed is named in a warning; names that are not UTF-8 are packed as they
// are, without the UTF-8 flag.
void tst_CZipper::leavesNothingOutSilently()
{
    QFETCH(QList<QByteArray>, paths);
    QFETCH(QString, locked);
    QFETCH(QStringList, warnings);
    QFETCH(QList<QByteArray>, names);
    const QString root = environment->makeDir("logs");
    QVERIFY(CTestTree::makeByName(root, paths));
    if (!locked.isEmpty()) {
        QVERIFY(QFile::setPermissions(root + locked, QFileDevice::Permissions()));
        if (QDir(root + locked).isReadable()) {
            CTestTree::unlock(root);
            QSKIP("permission bits do not apply to this user");
        }
    }
    for (const QString& warning : std::as_const(warnings))
        CExpect::record(QtWarningMsg, "CDirIterator.cpp", "CDirIterator::dirIterate",
                        QString(warning).replace("%R", root));
    CZipper zipper;
    CZipperSpies spies(zipper, false);
    const bool zipped = zipper.zip(root, dir + "out.zip", false);
    CTestTree::unlock(root);
    CTestTree::removeByName(root);
    QVERIFY(zipped);
    const CZipListing listing(dir + "out.zip");
    QVERIFY(listing.valid);
    QList<QByteArray> stored = listing.rawNames;
    // The folders on the way to the long path are packed as far as they can be named.
    stored.removeIf([&](const QByteArray& name) { return name.startsWith("aaaa"); });
    std::sort(stored.begin(), stored.end());
    QCOMPARE(stored, names);
    QCOMPARE(spies.progress.size(), listing.names.size());
    for (const QByteArray& name : names) {
        const bool nonAscii =
            std::any_of(name.cbegin(), name.cend(), [](char c) { return uchar(c) >= 0x80; });
        QCOMPARE(listing.utf8Names.contains(QString::fromUtf8(name)),
                 nonAscii && QString::fromUtf8(name).toUtf8() == name);
    }
}

void tst_CZipper::sameArchiveForAnyWorkerCount_data()
{
    QTest::addColumn<QString>("tree");
    QTest::addColumn<int>("workers");
    // Files of several blocks, one ending exactly on a block boundary, one just past the most
    // that is compressed whole, and files compressed whole: one of exactly that size.
    const QString mixed =
        QString("logs/a/%1=*%2;logs/b/exact.log=*%3;logs/b/one.log=*%4;logs/b/whole.log=*%5;"
                "logs/empty.log=;logs/Größe ü.log=*70000;logs/c/")
            .arg("big.log")
            .arg(2 * blockSize + 12345)
            .arg(3 * blockSize)
            .arg(wholeSize + 1)
            .arg(wholeSize);
    QString small;
    for (int i = 0; i < 300; ++i)
        small += QString("logs/d%1/f%2.log=*%3;").arg(i % 7).arg(i).arg(100 + i * 37);
    // Small whole files run further ahead than the others: files on both sides of that size
    // and of several blocks, among many small ones.
    QString interleaved;
    for (int i = 0; i < 90; ++i)
        interleaved += QString("logs/e%1/f%2.log=*%3;")
                           .arg(i % 5)
                           .arg(i)
                           .arg(i % 9 == 0    ? 65536 + i % 2
                                : i % 30 == 1 ? wholeSize + 70000
                                              : 900);
    for (int workers : {2, 3, 8}) {
        QTest::addRow("mixed sizes, %d workers", workers) << mixed << workers;
        QTest::addRow("small files, %d workers", workers) << small << workers;
        QTest::addRow("small files among large ones, %d workers", workers)
            << interleaved << workers;
    }
}

// Entries, their order, names, times, content and the progress reports do not depend on how
// many threads compress; the content is the source's, byte for byte, for every reader.
void tst_CZipper::sameArchiveForAnyWorkerCount()
{
    QFETCH(QString, tree);
    QFETCH(int, workers);
    QVERIFY(CTestTree::make(dir, tree));
    QList<QList<QVariant>> progress[2];
    for (int run = 0; run < 2; ++run) {
        CZipper zipper;
        QCOMPARE(zipper.workerCount(), 0);
        zipper.setWorkerCount(run == 0 ? 1 : workers);
        CZipperSpies spies(zipper, false);
        QVERIFY(zipper.zip(dir + "logs", dir + QString("w%1.zip").arg(run), false));
        QCOMPARE(spies.error.size(), 0);
        QCOMPARE(spies.finished.size(), 1);
        for (const QList<QVariant>& report : std::as_const(spies.progress))
            progress[run].append(report);
    }
    QCOMPARE(progress[1], progress[0]);
    const CZipListing single(dir + "w0.zip");
    const CZipListing parallel(dir + "w1.zip");
    QVERIFY(single.valid);
    QVERIFY(parallel.valid);
    QCOMPARE(parallel.names, single.names);
    QCOMPARE(parallel.sizes, single.sizes);
    QCOMPARE(parallel.hashes, single.hashes);
    // A folder's entry carries the time it was packed; a file's, the file's time and content.
    for (int i = 0; i < single.names.size(); ++i) {
        const QString& name = single.names.at(i);
        if (name.endsWith('/'))
            continue;
        QCOMPARE(parallel.times.at(i), single.times.at(i));
        QCOMPARE(single.hashes.at(i), sha256(CTestTree::content(dir + "logs/" + name)));
    }
    QString failure;
    QVERIFY2(
        shell(QString("7z t '%1' >/dev/null && bsdtar -xOf '%1' >/dev/null").arg(dir + "w1.zip"),
              failure),
        qPrintable(failure));
}

// Every reader extracts an entry of more than 4 GiB in an archive that also holds a non-ASCII
// name, streaming readers too: the file passes 4 GiB after the scan, before it is opened, and
// its local header still carries zip64 sizes. Slow (it deflates and checks 4.5 GiB several
// times): runs with SY_SLOW_TESTS=1.
void tst_CZipper::largeEntryBesideNonAsciiName()
{
    if (qEnvironmentVariableIntValue("SY_SLOW_TESTS") != 1)
        QSKIP("slow: set SY_SLOW_TESTS=1 to run it");
    const qint64 size = Q_INT64_C(4608) * 1024 * 1024 + 77;
    const QString source = environment->makeDir("logs");
    QVERIFY(CTestTree::write(source + "Größe ü.log", "klein"));
    QVERIFY(CTestTree::write(source + "big.log", "small at first"));
    // A sparse file: it takes no room on the disk.
    const auto grow = [&] { QVERIFY(QFile::resize(source + "big.log", size)); };
    const QString target = dir + "large.zip";
    CZipper zipper;
    connect(&zipper, &CZipper::zipStarted, &zipper, grow);
    QVERIFY(zipper.zip(source, target, false));
    // Each reader checks every entry's data; none is given a time limit.
    const QString python = "python3 -c \"import sys, zipfile\n"
                           "z = zipfile.ZipFile(sys.argv[1])\n"
                           "assert z.testzip() is None\n"
                           "assert sorted((i.filename, i.file_size) for i in z.infolist()) == "
                           "[('Größe ü.log', 5), ('big.log', %2)]\n"
                           "assert max(i.extract_version for i in z.infolist()) <= 45\" '%1'";
    for (const QString& check :
         {python, QString("unzip -tqq '%1'"), QString("7z t '%1' >/dev/null"),
          QString("bsdtar -xOf '%1' | wc -c | grep -qx %3"),
          QString("bsdtar -xOf - < '%1' | wc -c | grep -qx %3"),
          QString("unzip -p '%1' | wc -c | grep -qx %3")}) {
        QString failure;
        QVERIFY2(shell(QString(check)
                           .replace("%1", target)
                           .replace("%2", QString::number(size))
                           .replace("%3", QString::number(size + 5)),
                       failure, -1),
                 qPrintable(failure));
    }
}

// Credentials are masked in the packed text, also where a value or a key block crosses a
// block boundary, the same for any number of workers; the files stay as they were, a binary
// file is packed as it is, and masked.txt names every value. Masking is off by default, as in
// every other case here, where the entries are the files.
void tst_CZipper::masksCredentials()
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

void tst_CZipper::masksAcrossCutsOfLongLines_data()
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
void tst_CZipper::masksAcrossCutsOfLongLines()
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
void tst_CZipper::masksAnEntryOpenedWithZip64Sizes()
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

void tst_CZipper::packsLiveFilesAsOpened_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("workers");
    QTest::addColumn<qint64>("size");
    // Longer than the blocks two workers hold ahead, plus one.
    const qint64 blocks = 6 * blockSize + 4321;
    for (int workers : {1, 2}) {
        // The zipper reads what it opened: a file renamed away is the deleted one's case.
        for (const char* change : {"truncated", "replaced by rename", "deleted", "grown",
                                   "removed before it was opened"})
            QTest::addRow("%s, %d worker(s)", change, workers)
                << QString(change) << workers << blocks;
        // Small enough to be compressed whole when it is opened, and past that size later.
        QTest::addRow("grown past the whole size, %d worker(s)", workers)
            << QString("grown") << workers << wholeSize;
        QTest::addRow("grown past the whole size before it was opened, %d worker(s)", workers)
            << QString("grown before it was opened") << workers << wholeSize;
    }
}

// A log that changes while it is packed is packed as the file that was opened, up to its size
// then; no other entry is touched. The file is changed once the zipper holds it open, or before
// anything was opened.
void tst_CZipper::packsLiveFilesAsOpened()
{
    QFETCH(QString, change);
    QFETCH(int, workers);
    QFETCH(qint64, size);
    const qint64 truncated = blockSize + 7;
    QVERIFY(CTestTree::make(dir, QString("logs/sub/;logs/a.log=*1000;logs/sub/b.log=*%1;"
                                         "logs/z.log=*70000;logs/live.log=*%2")
                                     .arg(blockSize + 5)
                                     .arg(size)));
    const QString live = dir + "logs/live.log";
    const QString canonical = QFileInfo(live).canonicalFilePath();
    const QByteArray original = CTestTree::content(live);
    bool changed = false;
    const auto changeLive = [&] {
        changed = true;
        if (change == "truncated") {
            QVERIFY(QFile::resize(live, truncated));
        } else if (change == "replaced by rename") {
            QVERIFY(CTestTree::write(dir + "new.log", QByteArray(3 * blockSize, 'n')));
            QVERIFY(std::rename(QFile::encodeName(dir + "new.log").constData(),
                                QFile::encodeName(live).constData()) == 0);
        } else if (change == "deleted" || change == "removed before it was opened") {
            QVERIFY(QFile::remove(live));
        } else {
            QFile file(live);
            QVERIFY(file.open(QIODevice::Append));
            QVERIFY(file.write(QByteArray(blockSize, 'g')) == blockSize);
        }
    };
    const bool grownFirst = change == "grown before it was opened";
    CZipper zipper;
    zipper.setWorkerCount(workers);
    CZipperSpies spies(zipper, false);
    const bool beforeOpen = change == "removed before it was opened";
    if (beforeOpen || grownFirst)
        connect(&zipper, &CZipper::zipStarted, &zipper, changeLive);
    else
        connect(&zipper, &CZipper::zipProgress, &zipper, [&] {
            if (!changed && isOpenHere(canonical))
                changeLive();
        });
    if (beforeOpen)
        expect(QtWarningMsg, "skipping " + live + " , it was removed before it could be packed");
    if (change == "truncated")
        CExpect::recordMatching(QtWarningMsg, "CZipper.cpp", "CZipper::zip",
                                QRegularExpression::escape(live) +
                                    " shrank while it was packed: packed \\d+ of " +
                                    QString::number(size) + " bytes");
    QVERIFY(zipper.zip(dir + "logs", dir + "live.zip", false));
    QVERIFY(changed);
    QCOMPARE(spies.error.size(), 0);
    QCOMPARE(spies.progress.size(), beforeOpen ? 4 : 5);
    const CZipListing listing(dir + "live.zip");
    QVERIFY(listing.valid);
    QStringList names{"a.log", "live.log", "sub/", "sub/b.log", "z.log"};
    if (beforeOpen)
        names.removeOne("live.log");
    QCOMPARE(listing.sortedNames(), names);
    for (int i = 0; i < listing.names.size(); ++i) {
        const QString& name = listing.names.at(i);
        if (name == "live.log") {
            const qint64 packed = listing.sizes.at(i);
            if (change == "truncated")
                QVERIFY2(packed >= truncated && packed < size, qPrintable(QString::number(packed)));
            else
                QCOMPARE(packed, grownFirst ? size + blockSize : size);
            QCOMPARE(listing.hashes.at(i), sha256(grownFirst ? original + QByteArray(blockSize, 'g')
                                                             : original.left(packed)));
        } else if (!name.endsWith('/')) {
            QCOMPARE(listing.hashes.at(i), sha256(CTestTree::content(dir + "logs/" + name)));
        }
    }
}

void tst_CZipper::failsOnFullDisk_data()
{
    QTest::addColumn<qint64>("logSize");
    QTest::addColumn<qint64>("free");
    QTest::addColumn<bool>("append");
    QTest::addColumn<bool>("masked");
    // Small enough to stay in the archive file's buffer until the last flush.
    QTest::newRow("at the last flush") << qint64(4000) << qint64(4096) << false << false;
    QTest::newRow("while the entries are written")
        << 3 * blockSize << qint64(256 * 1024) << false << false;
    QTest::newRow("added to an archive") << 3 * blockSize << qint64(256 * 1024) << true << false;
    // A value on every line: the list of what was masked, kept beside the archive, fills the
    // disk long before the archive does.
    QTest::newRow("the list of masked values")
        << 3 * blockSize << qint64(256 * 1024) << false << true;
}

// A disk that fills up while the archive is written makes zip fail with the system's cause,
// however late the failure comes; an archive added to keeps its old version whole.
void tst_CZipper::failsOnFullDisk()
{
    QFETCH(qint64, logSize);
    QFETCH(qint64, free);
    QFETCH(bool, append);
    QFETCH(bool, masked);
    if (!CTestChild::inMountNamespace())
        return;
    const QString disk = environment->makeDir("disk");
    if (!CTestChild::mount({"-t", "tmpfs", "-o", "size=1m", "sy-full", disk}))
        QSKIP("tmpfs cannot be mounted here");
    // A mount point left behind would keep the temporary folders from being removed.
    const auto unmount = qScopeGuard([&] { QProcess::execute("umount", {disk}); });
    QByteArray old;
    if (append) {
        QVERIFY(CTestTree::write(dir + "old/old.log", "old"));
        QVERIFY(CZipper().zip(dir + "old", disk + "out.zip", false));
        old = CTestTree::content(disk + "out.zip");
    }
    QByteArray log = CTestTree::noise(masked ? 0 : logSize);
    while (log.size() < (masked ? logSize : 0))
        log += "GET /a Authorization: Bearer abc\n";
    QVERIFY(CTestTree::write(dir + "logs/a.log", log));
    QVERIFY(CTestTree::fill(disk, free));
    CExpect::recordMatching(QtCriticalMsg, "CZipper.cpp", "CZipper::zip",
                            "(failed to write|error zipping file): .* - No space left on device");
    CZipper zipper;
    zipper.setCredentialMasking(masked);
    CZipperSpies spies(zipper, false);
    QVERIFY(!zipper.zip(dir + "logs", disk + "out.zip", append));
    QCOMPARE(zipper.lastError(), "No space left on device");
    QCOMPARE(spies.error.size(), 1);
    QCOMPARE(spies.finished.size(), 0);
    if (append) {
        QCOMPARE(CTestTree::content(disk + "out.zip"), old);
        QCOMPARE(QDir(disk).entryList(QDir::Hidden | QDir::Files).filter(".syncarium"), {});
    }
    QCOMPARE(QDir(disk).entryList(QDir::Hidden | QDir::Files).filter(".masked-"), {});
}

// Killed at any point, adding to an archive leaves it old, byte for byte, or new and whole, and
// the next addition leaves nothing of the killed one behind.
void tst_CZipper::killedWhileAdding()
{
    if (CFaultInjection::isInjected()) {
        CZipper zipper;
        CFaultInjection::arm();
        // The files to add lie beside the folder, out of the shim's reach.
        QVERIFY(zipper.zip(QFileInfo(CFaultInjection::folder()).path() + "/new",
                           CFaultInjection::folder() + "/out.zip", true));
        return;
    }
    QVERIFY(CTestTree::make(dir, "new/c.log=c;old/a.log=a"));
    // Larger than what the archive file gathers before it writes.
    QVERIFY(CTestTree::write(dir + "new/b.log", CTestTree::noise(600 * 1024)));
    const QString archive = environment->makeDir("archive") + "out.zip";
    QVERIFY(CZipper().zip(dir + "old", archive, false));
    const QByteArray old = CTestTree::content(archive);
    CFaultPlan plan;
    plan.pathPrefix = dir + "archive";
    CZipper zipper;
    const int points = CFaultInjection::killSweep(
        plan,
        [&] {
            QDir(dir + "archive").removeRecursively();
            QVERIFY(CTestTree::write(archive, old));
        },
        [&](int) {
            const QStringList added{"a.log", "b.log", "c.log"};
            QVERIFY(CTestTree::content(archive) == old ||
                    CZipListing::checkedNames(archive) == added);
            QVERIFY(zipper.zip(dir + "new", archive, true));
            QCOMPARE(QDir(dir + "archive").entryList(QDir::Files | QDir::Hidden), {"out.zip"});
        });
    qInfo("adding to an archive: %d kill points", points);
}

void tst_CZipper::checkReadsTheStorage_data()
{
    QTest::addColumn<bool>("fuse");
    // The loop device's image is changed behind the file system.
    QTest::newRow("loop-mounted ext4 changed behind it") << false;
    // A network or FUSE home that keeps other bytes than it was given.
    QTest::newRow("FUSE home storing a flipped bit") << true;
}

// A disk that stores other bytes than it was given is caught, though the system's cache still
// holds the right ones.
void tst_CZipper::checkReadsTheStorage()
{
    QFETCH(bool, fuse);
    if (!CTestChild::inMountNamespace())
        return;
    const QString disk = environment->makeDir("disk");
    const QString image = dir + "disk.img";
    const QString logs = environment->makeDir("logs");
    const auto unmount = qScopeGuard([&] { QProcess::execute("umount", {disk}); });
    if (fuse) {
        if (!CFaultInjection::mountCorrupting(environment->makeDir("store"), disk, 100000))
            QSKIP("no /dev/fuse or no bindfs here");
    } else {
        QFile imageFile(image);
        QVERIFY(imageFile.open(QIODevice::WriteOnly) && imageFile.resize(32 << 20));
        imageFile.close();
        if (QProcess::execute("mkfs.ext4", {"-q", "-F", image}) != 0 ||
            !CTestChild::mount({"-o", "loop", image, disk}))
            QSKIP("no loop-mounted ext4 here");
    }
    QVERIFY(CTestTree::write(logs + "dump.bin", CTestTree::noise(256 * 1024)));
    CZipper zipper;
    CZipperSpies spies(zipper, false);
    connect(&zipper, &CZipper::verifyStarted, this, [&] {
        if (fuse)
            return;
        QProcess extents;
        extents.start("filefrag", {"-v", "-b4096", disk + "out.zip"});
        QVERIFY(extents.waitForFinished(30000));
        // "   0:        0..      63:      34816..     34879:     64:   last,eof"
        const QRegularExpressionMatch first =
            QRegularExpression(R"(^\s*0:\s+0\.\.\s*\d+:\s+(\d+)\.\.)",
                               QRegularExpression::MultilineOption)
                .match(QString::fromLatin1(extents.readAllStandardOutput()));
        QVERIFY(first.hasMatch());
        QFile raw(image);
        QVERIFY(raw.open(QIODevice::ReadWrite));
        QVERIFY(raw.seek(first.captured(1).toLongLong() * 4096 + 100000));
        const char byte = raw.peek(1).at(0);
        QCOMPARE(raw.write(QByteArray(1, char(byte ^ 0x20))), 1);
        QVERIFY(raw.flush());
    });
    CExpect::recordMatching(QtCriticalMsg, "CZipper.cpp", "CZipper::zip",
                            "archive check failed: .*dump.bin - .*");
    QVERIFY(!zipper.zip(logs, disk + "out.zip", false));
    QVERIFY2(zipper.lastError().contains("did not read back"), qPrintable(zipper.lastError()));
}

void tst_CZipper::packsAFullEntryCount_data()
{
    QTest::addColumn<int>("count");
    QTest::newRow("one short of the end record's count") << 0xFFFE;
    // The count that says a zip64 record follows: it is written, and both forms are read back.
    QTest::newRow("the end record's largest count") << 0xFFFF;
    QTest::newRow("one past it") << 0x10000;
}

// Entry counts around the end record's 16-bit limit: every reader finds every entry.
void tst_CZipper::packsAFullEntryCount()
{
    QFETCH(int, count);
    const QString logs = environment->makeDir("logs");
    for (int i = 0; i < count; ++i) {
        QFile file(logs + QString::number(i));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    CZipper zipper;
    QVERIFY2(zipper.zip(logs, dir + "full.zip", false), qPrintable(zipper.lastError()));
    const CZipListing listing(dir + "full.zip");
    QVERIFY(listing.valid);
    QCOMPARE(listing.names.size(), count);
    QString failure;
    QVERIFY2(shell(QString("bsdtar -tf '%1' | wc -l | grep -qx %2 && 7z t '%1' >/dev/null")
                       .arg(dir + "full.zip")
                       .arg(count),
                   failure),
             qPrintable(failure));
}

void tst_CZipper::checkCatchesCorruption_data()
{
    QTest::addColumn<QString>("where");
    QTest::newRow("entry data") << QString("data");
    QTest::newRow("name in a local header") << QString("local name");
    QTest::newRow("central directory") << QString("central");
    QTest::newRow("end record") << QString("end");
    // Fields only some readers act on: bsdtar compares the local CRC-32, unzip skips an entry
    // asking for a newer version, 7-Zip refuses other disks, unzip restores the file type.
    QTest::newRow("local CRC-32 before the data descriptor") << QString("local crc");
    QTest::newRow("local version needed") << QString("local version");
    QTest::newRow("central version needed") << QString("central version");
    QTest::newRow("central disk number") << QString("central disk");
    QTest::newRow("central file type") << QString("central type");
    QTest::newRow("end record's disk number") << QString("end disk");
}

// A byte changed in the archive between its writing and its check fails zip, naming the entry.
void tst_CZipper::checkCatchesCorruption()
{
    QFETCH(QString, where);
    // The entry the failure names; none for the end record.
    const QString entry = where.startsWith("end") ? "-" : "b.log";
    QVERIFY(CTestTree::make(dir, "logs/b.log=*300000"));
    const QString target = dir + "bad.zip";
    CZipper zipper;
    CZipperSpies spies(zipper, false);
    QSignalSpy verifyStarted(&zipper, &CZipper::verifyStarted);
    connect(&zipper, &CZipper::verifyStarted, &zipper, [&] {
        QFile archive(target);
        QVERIFY(archive.open(QIODevice::ReadWrite));
        const QByteArray bytes = archive.readAll();
        // The only entry's local header is at the start, the central directory's offset is
        // given in the end record.
        const auto at16 = [&](qsizetype at) {
            return qsizetype(uchar(bytes.at(at)) | uchar(bytes.at(at + 1)) << 8);
        };
        const qsizetype directory = at16(bytes.size() - 6) | at16(bytes.size() - 4) << 16;
        const QMap<QString, qsizetype> offsets{{"data", 30 + at16(26) + at16(28) + 20},
                                               {"local name", 30},
                                               {"local crc", 14},
                                               {"local version", 4},
                                               {"central", directory + 10},
                                               {"central version", directory + 6},
                                               {"central disk", directory + 34},
                                               {"central type", directory + 41},
                                               {"end", bytes.size() - 22},
                                               {"end disk", bytes.size() - 22 + 4}};
        const qsizetype offset = offsets.value(where);
        QVERIFY(archive.seek(offset));
        QVERIFY(archive.putChar(char(bytes.at(offset) ^ 0x10)));
    });
    CExpect::recordMatching(QtCriticalMsg, "CZipper.cpp", "CZipper::zip",
                            "archive check failed: " + QRegularExpression::escape(target) + ' ' +
                                entry + " - .+");
    QVERIFY(!zipper.zip(dir + "logs", target, false));
    QCOMPARE(verifyStarted.size(), 1);
    QCOMPARE(spies.error.size(), 1);
    QCOMPARE(spies.finished.size(), 0);
    QVERIFY2(zipper.lastError().startsWith(entry == "-"
                                               ? QString("the archive did not read back")
                                               : "entry \"" + entry + "\" did not read back"),
             qPrintable(zipper.lastError()));
}

// Info-ZIP's unzip restores the stored modes: run as an ordinary user, it extracts every folder
// and file readable, keeping the modes the folders had.
void tst_CZipper::foldersExtractReadable()
{
    QVERIFY(CTestTree::make(dir, "logs/a/b/deep.log=deep;logs/private/@750;"
                                 "logs/private/p.log=p@600;logs/top.log=top@640"));
    const QString target = dir + "modes.zip";
    CZipper zipper;
    QVERIFY(zipper.zip(dir + "logs", target, false));
    const QString out = dir + "out/";
    QVERIFY(QDir().mkpath(out));
    QString asUser;
    if (::geteuid() == 0) {
        QVERIFY(QFile::setPermissions(dir, QFile::Permissions(0x7755)));
        QVERIFY(QFile::setPermissions(out, QFile::Permissions(0x7777)));
        QVERIFY(QFile::setPermissions(target, QFile::Permissions(0x6644)));
        asUser = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }
    QString failure;
    QVERIFY2(shell(asUser + QString("sh -c 'unzip -q \"$0\" -d \"$1\" && "
                                    "find \"$1\" -type f -exec cat {} + >/dev/null' '%1' '%2'")
                                .arg(target, out),
                   failure),
             qPrintable(failure));
    QCOMPARE(CTestTree::describe(out), "a/;a/b/;a/b/deep.log=deep;private/@750;"
                                       "private/p.log=p@600;top.log=top@640");
}

void tst_CZipper::storesDatesReadersAccept_data()
{
    QTest::addColumn<QString>("modified");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("restored");
    // A clock that starts at 1970 before the network time arrives, and one far ahead.
    QTest::newRow("1970") << "1970-01-02 00:00:00"
                          << "1980-01-01 00:00:00"
                          << "1970-01-02 00:00:00";
    QTest::newRow("2020") << "2020-05-05 12:34:56"
                          << "2020-05-05 12:34:56"
                          << "2020-05-05 12:34:56";
    QTest::newRow("2110") << "2110-06-01 00:00:00"
                          << "2107-12-31 23:59:58" << QString();
}

void tst_CZipper::storesDatesReadersAccept()
{
    QFETCH(QString, modified);
    QFETCH(QString, stored);
    QFETCH(QString, restored);
    QVERIFY(CTestTree::make(dir, "logs/a.log=a"));
    const QDateTime time = QDateTime::fromString(modified, "yyyy-MM-dd hh:mm:ss");
    QFile log(dir + "logs/a.log");
    QVERIFY(log.open(QIODevice::ReadWrite));
    QVERIFY(log.setFileTime(time, QFileDevice::FileModificationTime));
    log.close();
    const QString target = dir + "dates.zip";
    CZipper zipper;
    QVERIFY(zipper.zip(dir + "logs", target, false));
    const CZipListing listing(target);
    QVERIFY(listing.valid);
    QCOMPARE(listing.times, QStringList{stored});
    QString failure;
    QVERIFY2(shell(QString("bsdtar -tvf '%1' | grep -q ' a.log$'").arg(target), failure),
             qPrintable(failure));
    // Info-ZIP's unzip restores the true time from the extended time stamp where it fits.
    if (!restored.isEmpty()) {
        QVERIFY2(shell(QString("unzip -q '%1' -d '%2'").arg(target, dir + "out"), failure),
                 qPrintable(failure));
        QCOMPARE(QFileInfo(dir + "out/a.log").lastModified().toString("yyyy-MM-dd hh:mm:ss"),
                 restored);
    }
}

// A device's power attribute opens as a regular file of one page, and reading it fails while
// the device does not suspend on its own.
void tst_CZipper::readErrorFails()
{
    const QString source = "/sys/devices/software/power/autosuspend_delay_ms";
    QFile probe(source);
    char byte = 0;
    if (!QFileInfo(source).isFile() || !probe.open(QIODevice::ReadOnly) ||
        probe.read(&byte, 1) >= 0)
        QSKIP("no file whose read fails here");
    for (int workers : {1, 4}) {
        const QString target = dir + QString("attribute%1.zip").arg(workers);
        CZipper zipper;
        zipper.setWorkerCount(workers);
        CZipperSpies spies(zipper, false);
        expect(QtCriticalMsg, "failed to read: " + source);
        QVERIFY(!zipper.zip(source, target, false));
        QCOMPARE(spies.error.size(), 1);
        QCOMPARE(spies.finished.size() + spies.progress.size(), 0);
        QCOMPARE(zipper.lastError(), "\"" + source + "\" could not be read");
        QCOMPARE(CZipListing::checkedNames(target), QStringList{"autosuspend_delay_ms"});
    }
}

void tst_CZipper::keepsGoingPastUnreadableFiles_data()
{
    QTest::addColumn<QString>("calls");
    QTest::addColumn<int>("at");
    QTest::addColumn<QString>("why");
    QTest::addColumn<qint64>("packed");
    // A log on a share that answers EIO: at its open, or after its first block.
    QTest::newRow("open fails") << "open" << 1 << "it could not be opened: Input/output error"
                                << qint64(-1);
    QTest::newRow("read fails after the first block")
        << "read" << 2 << "a read failed; packed 4194304 of 12582912 bytes" << blockSize;
}

// One log that cannot be read must not cost the others their archive: the log is left out or
// packed as far as it could be read, and the archive says so.
void tst_CZipper::keepsGoingPastUnreadableFiles()
{
    QFETCH(QString, calls);
    QFETCH(int, at);
    QFETCH(QString, why);
    QFETCH(qint64, packed);
    if (CFaultInjection::isInjected()) {
        const QString logs = QFileInfo(CFaultInjection::folder()).path() + '/';
        CZipper zipper;
        zipper.setSkipUnreadable(true);
        CFaultInjection::arm();
        QVERIFY(zipper.zip(logs, logs + "../packed.zip", false));
        QCOMPARE(zipper.leftOut(), QStringList{"share.log: " + why});
        return;
    }
    QVERIFY(CTestTree::make(dir, "logs/a.log=first;logs/z.log=last;logs/left-out.txt=mine"));
    QVERIFY(CTestTree::write(dir + "logs/share.log", CTestTree::noise(3 * blockSize)));
    CFaultPlan plan;
    plan.calls = calls;
    plan.pathPrefix = dir + "logs/share.log";
    plan.at = at;
    plan.sticky = true;
    const CFaultOutcome outcome = CFaultInjection::runCurrentCase(plan);
    QVERIFY2(outcome.passed, outcome.output.right(3000).constData());
    QVERIFY(outcome.output.contains(why.startsWith("it") ? "skipping" : "could not be read"));
    const CZipListing listing(dir + "packed.zip");
    QVERIFY(listing.valid);
    QStringList names{"a.log", "left-out-2.txt", "left-out.txt", "z.log"};
    if (packed >= 0)
        names.insert(3, "share.log");
    QCOMPARE(listing.sortedNames(), names);
    if (packed >= 0)
        QCOMPARE(listing.sizes.at(listing.names.indexOf("share.log")), packed);
}

void tst_CZipper::abortDuringLargeFile()
{
    const qint64 chunk = 4 * 1024 * 1024;
    const qint64 size = 16 * chunk + 123;
    const QString source = environment->writeFile("big.bin", CTestTree::noise(size));
    for (int workers : {1, 4}) {
        const QString target = dir + QString("big%1.zip").arg(workers);
        CZipper zipper;
        zipper.setWorkerCount(workers);
        CZipperSpies spies(zipper, false);
        std::atomic<bool> done(false);
        // Random data deflates slowly: the copy is still in its first chunks when it grows.
        std::thread aborter([&] {
            for (int i = 0; i < 60000 && !done; ++i) {
                if (QFileInfo(target).size() > 64 * 1024)
                    return zipper.abort();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        abortRecords = 0;
        previousHandler = qInstallMessageHandler(&countAbortRecords);
        expect(QtCriticalMsg, "aborting ...");
        const bool result = zipper.zip(source, target, false);
        qInstallMessageHandler(previousHandler);
        done = true;
        aborter.join();
        QVERIFY(result);
        QCOMPARE(abortRecords, 1);
        QVERIFY(!zipper.isAborted());
        QCOMPARE(spies.error.size(), 0);
        QCOMPARE(spies.finished.size(), 1);
        QCOMPARE(spies.progress.size(), 1);
        const qint64 bytes = spies.progress.first().at(2).toLongLong();
        QVERIFY2(bytes > 0 && bytes < size && bytes % chunk == 0,
                 qPrintable(QString::number(bytes)));
        const CZipListing listing(target);
        QVERIFY(listing.valid);
        QCOMPARE(listing.names, QStringList{"big.bin"});
        QCOMPARE(listing.sizes, QList<qint64>{bytes});
    }
}

void tst_CZipper::jobTable()
{
    CZipper zipper;
    QVERIFY(zipper.addZipJob("/a", "/t.zip"));
    expect(QtCriticalMsg, "job already exists: /a /t.zip", "addZipJob");
    QVERIFY(!zipper.addZipJob("/a", "/t.zip"));
    // One target per source: the new one replaces the old.
    QVERIFY(zipper.addZipJob("/a", "/u.zip"));
    QVERIFY(!zipper.removeZipJob("/a", "/t.zip"));
    QVERIFY(!zipper.removeZipJob("/b", "/u.zip"));
    QVERIFY(zipper.removeZipJob("/a", "/u.zip"));
    QVERIFY(zipper.addZipJob("/b", "/t.zip"));
    zipper.clearZipJobs();
    QSignalSpy jobsStarted(&zipper, &CZipper::jobsStarted);
    QSignalSpy jobsFinished(&zipper, &CZipper::jobsFinished);
    CZipperSpies spies(zipper, false);
    expect(QtWarningMsg, "nothing to do ..", "processZipJobs");
    zipper.processZipJobs();
    QCOMPARE(jobsStarted.size() + jobsFinished.size(), 2);
    QCOMPARE(spies.started.size() + spies.error.size(), 0);
}

// A vanished source leaves the table silently, a failing job does not stop the pass, and the
// next pass appends to the archive the first one wrote what the folder holds then.
void tst_CZipper::passesOverJobs()
{
    const QString failing = environment->writeFile("a.log", "a");
    const QString folder = environment->makeDir("folder.zip");
    const QString good = environment->writeFile("logs/first.log", "first").chopped(9);
    CZipper zipper;
    QVERIFY(zipper.addZipJob(failing, folder));
    QVERIFY(zipper.addZipJob(good, dir + "good.zip"));
    QVERIFY(zipper.addZipJob(dir + "missing", dir + "missing.zip"));
    QSignalSpy jobsFinished(&zipper, &CZipper::jobsFinished);
    CZipperSpies spies(zipper, false);
    for (int pass = 1; pass <= 2; ++pass) {
        expect(QtCriticalMsg, "failed to zip: " + failing + ' ' + folder, "processZipJobs");
        zipper.processZipJobs();
        QCOMPARE(jobsFinished.size(), pass);
        QCOMPARE(spies.error.size(), pass);
        QCOMPARE(spies.started.size(), pass);
        environment->writeFile("logs/first.log", "newer");
        environment->writeFile("logs/second.log", "second");
    }
    // The second pass packed the folder again, and unpacking takes the newer versions.
    QCOMPARE(spies.progress.size(), 3);
    const CZipListing listing(dir + "good.zip");
    QVERIFY(listing.valid);
    QCOMPARE(listing.sortedNames(), (QStringList{"first.log", "first.log", "second.log"}));
    QVERIFY(zipper.unzip(dir + "good.zip", dir + "out"));
    QCOMPARE(CTestTree::describe(dir + "out/"), "first.log=newer;second.log=second");
    QVERIFY(!QFileInfo::exists(dir + "missing.zip"));
    QVERIFY(!zipper.removeZipJob(dir + "missing", dir + "missing.zip"));
    QVERIFY(zipper.removeZipJob(good, dir + "good.zip"));
}

QTEST_GUILESS_MAIN(tst_CZipper)
#include "tst_CZipper.moc"

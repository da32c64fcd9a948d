#include "IniFile/masking/CCredentialMasker.h"

#include <QFile>
#include <QTest>

using TKind = CCredentialMasker::TKind;
Q_DECLARE_METATYPE(QList<TKind>)

namespace {

QList<TKind> kinds(const CCredentialMasker& masker)
{
    QList<TKind> result;
    for (const CCredentialMasker::TMasked& masked : masker.masked())
        result.append(masked.kind);
    return result;
}

} // namespace

class tst_CCredentialMasker : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void lines_data();
    void lines();
    void privateKeyOverLines();
    void piecesEndingAtLineEnds();
    void piecesCutInsideALine_data();
    void piecesCutInsideALine();
    void proxyPassword_data();
    void proxyPassword();
    void textWithoutCredentialsIsNotCopied();
    void corpus();
};

void tst_CCredentialMasker::lines_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QList<TKind>>("found");

    const auto row = [](const char* tag, const QByteArray& line, const QByteArray& expected,
                        const QList<TKind>& found) {
        QTest::newRow(tag) << line << expected << found;
    };
    // Lines without a credential stay as they are.
    const auto keep = [](const char* tag, const QByteArray& line) {
        QTest::newRow(tag) << line << line << QList<TKind>();
    };
    const QList<TKind> header{TKind::Authorization};
    const QList<TKind> key{TKind::CredentialKey};
    const QList<TKind> url{TKind::UrlPassword};

    row("bearer header", "> Authorization: Bearer eyJhbGciOi.J9x",
        "> Authorization: Bearer [masked]", header);
    row("proxy header, any case", "proxy-authorization: Basic dXNlcjpwYXNz  ",
        "proxy-authorization: Basic [masked]  ", header);
    row("header without scheme", "Authorization: 0a1b2c3d", "Authorization: [masked]", header);
    row("header as JSON", R"({"Authorization": "Bearer abc", "n": 1})",
        R"({"Authorization": "Bearer [masked]", "n": 1})", header);
    row("key=value", "login user=anna password=hunter2 ok", "login user=anna password=[masked] ok",
        key);
    row("key: value", "12:03:04 secret: s3cr3t!", "12:03:04 secret: [masked]", key);
    row("JSON", R"({"access_token":"a\"b", "expires": 3600})",
        R"({"access_token":"[masked]", "expires": 3600})", key);
    row("single quotes", "api_key='k 1'", "api_key='[masked]'", key);
    row("query items", "GET https://h.example/cb?code=1&refresh_token=r-t&apikey=Z9 200",
        "GET https://h.example/cb?code=1&refresh_token=[masked]&apikey=[masked] 200",
        {TKind::CredentialKey, TKind::CredentialKey});
    row("camel case", "proxyPassword=pw1", "proxyPassword=[masked]", key);
    row("after underscore", "DB_PASSWORD=pw2", "DB_PASSWORD=[masked]", key);
    row("header-like key", "X-Auth-Token: t0k", "X-Auth-Token: [masked]", key);
    row("client secret, passwd, pwd", "client_secret=a passwd=b oldPwd=c",
        "client_secret=[masked] passwd=[masked] oldPwd=[masked]",
        {TKind::CredentialKey, TKind::CredentialKey, TKind::CredentialKey});
    row("value with brackets", "[token=[abc]x] [masked]pwd=p1",
        "[token=[masked] [masked]pwd=[masked]", {TKind::CredentialKey, TKind::CredentialKey});
    row("user information", "connecting to webdav://anna:pa55@dav.example/x",
        "connecting to webdav://anna:[masked]@dav.example/x", url);
    row("address and query", "https://u:p@h/?token=x", "https://u:[masked]@h/?token=[masked]",
        {TKind::CredentialKey, TKind::UrlPassword});
    row("key in one line",
        R"("pem": "-----BEGIN PRIVATE KEY-----\nMIIEvQ\n-----END PRIVATE KEY-----\n")",
        R"("pem": "-----BEGIN PRIVATE KEY-----[masked]-----END PRIVATE KEY-----\n")",
        {TKind::PrivateKey});
    // Found by fuzzing: the escaped quote stays with its value, so a second masking sees the
    // same quotes.
    row("escaped quote in a value", R"({"a": "x client_secret=s\"t z"})",
        R"({"a": "x client_secret=[masked] z"})", key);
    row("not UTF-8 around", "\xff\xfe token=\xe4\xf6 \xfc", "\xff\xfe token=[masked] \xfc", key);
    keep("words only", "password policy changed");
    keep("key inside a longer word", "token_count=5 passwordPolicy=strict");
    keep("e-mail address", "mail to anna.pass@example.com: sent");
    keep("file names", "read /home/a/.cache/token.json: 31 bytes, token_cache.db");
    keep("address without password", "GET https://anna@h.example/auth");
    keep("empty value", "password=");
    keep("masked before", "password=[masked], Authorization: Bearer [masked]");
}

// Each line is masked as expected, and masking the result again changes nothing.
void tst_CCredentialMasker::lines()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, expected);
    QFETCH(QList<TKind>, found);

    CCredentialMasker masker;
    QCOMPARE(masker.mask(line + "\r\n"), expected + "\r\n");
    QCOMPARE(kinds(masker), found);
    for (const CCredentialMasker::TMasked& masked : masker.masked())
        QCOMPARE(masked.line, 1);
    CCredentialMasker again;
    QCOMPARE(again.mask(expected), expected);
}

void tst_CCredentialMasker::privateKeyOverLines()
{
    CCredentialMasker masker;
    QCOMPARE(masker.mask("start\n-----BEGIN RSA PRIVATE KEY-----\nMIIEpAIB\r\nAAKCAQ==\n"),
             "start\n-----BEGIN RSA PRIVATE KEY-----\n[masked]\r\n[masked]\n");
    QCOMPARE(masker.mask("xyz-----END RSA PRIVATE KEY----- password=p1\nafter\n"),
             "[masked]-----END RSA PRIVATE KEY----- password=[masked]\nafter\n");
    // Each masked line of the key is one masked value.
    QCOMPARE(kinds(masker), (QList<TKind>{TKind::PrivateKey, TKind::PrivateKey, TKind::PrivateKey,
                                          TKind::CredentialKey}));
    QList<qint64> lines;
    for (const CCredentialMasker::TMasked& masked : masker.masked())
        lines.append(masked.line);
    QCOMPARE(lines, (QList<qint64>{3, 4, 5, 5}));
    // A line that only quotes a BEGIN line opens no block, and a line that is not Base64 ends
    // one.
    const QByteArray quoted = "expected \"-----BEGIN PRIVATE KEY-----\"\nMIIE\n";
    QCOMPARE(CCredentialMasker().mask(quoted), quoted);
    CCredentialMasker ended;
    QCOMPARE(ended.mask("-----BEGIN PRIVATE KEY-----\nMIIE\n\nloaded key\nMIIE\n"),
             "-----BEGIN PRIVATE KEY-----\n[masked]\n\nloaded key\nMIIE\n");
    // A public key or certificate is no secret.
    const QByteArray certificate = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
    QCOMPARE(masker.mask(certificate), certificate);
}

// The zipper hands a file over in pieces that end at line ends: lines are counted across them.
void tst_CCredentialMasker::piecesEndingAtLineEnds()
{
    CCredentialMasker masker;
    QCOMPARE(masker.mask("a\nb\n"), "a\nb\n");
    QCOMPARE(masker.mask("c token=t1\n"), "c token=[masked]\n");
    QCOMPARE(masker.mask(QByteArray()), QByteArray());
    QCOMPARE(masker.mask("d\npwd=p2"), "d\npwd=[masked]");
    QCOMPARE(masker.masked().size(), 2);
    QCOMPARE(masker.masked().at(0).line, 3);
    QCOMPARE(masker.masked().at(1).line, 5);
}

void tst_CCredentialMasker::piecesCutInsideALine_data()
{
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("key and value") << QByteArray() << QByteArray("x password=s3cr3t y");
    QTest::newRow("header") << QByteArray() << QByteArray("> Authorization: Bearer abc d");
    // The masked password leaves a key whose value a later pass masks.
    QTest::newRow("values that join") << QByteArray("mask") << QByteArray("masktoken=abc q");
    QTest::newRow("key on one line")
        << QByteArray()
        << QByteArray("k -----BEGIN PRIVATE KEY-----MIIEvAIBADANBgkqhkiG9w0BAQEFAASC"
                      "-----END PRIVATE KEY----- z");
}

// A line cut anywhere, each piece given the whole line as context, is masked as the whole line:
// the pieces join into its masked text and count each value once, and the second piece starts
// where the first ended without being told.
void tst_CCredentialMasker::piecesCutInsideALine()
{
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, line);
    const QByteArray text = "pwd=a\n" + line + "\nb token=c\n";
    CCredentialMasker whole(password);
    const QByteArray masked = whole.mask(text);
    const qsizetype lineStart = 6;
    const qsizetype lineEnd = lineStart + line.size();
    for (qsizetype cut = lineStart + 1; cut < lineEnd; ++cut) {
        CCredentialMasker first(password);
        qsizetype from = 0;
        qsizetype to = cut;
        QByteArray head;
        first.maskPiece(text.left(lineEnd), from, true, to, head);
        QByteArray tail;
        qsizetype start = cut - lineStart;
        qsizetype end = text.size() - lineStart;
        CCredentialMasker second(password);
        second.maskPiece(text.mid(lineStart), start, false, end, tail);
        QCOMPARE(lineStart + start, to);
        QCOMPARE(head + tail, masked);
        QCOMPARE(first.masked().size() + second.masked().size(), whole.masked().size());
        QCOMPARE(second.masked().last().line + 1, whole.masked().last().line);
    }
}

void tst_CCredentialMasker::proxyPassword_data()
{
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<int>("matches");
    const auto row = [](const char* tag, const QByteArray& password, const QByteArray& line,
                        const QByteArray& expected, int matches) {
        QTest::newRow(tag) << password << line << expected << matches;
    };
    row("as it stands", "Wint3r!", "sent Wint3r! to Wint3r!x", "sent [masked] to [masked]x", 2);
    row("in Base64", "Wint3r!", "Proxy: V2ludDNyIQ== ok", "Proxy: [masked] ok", 1);
    row("non-ASCII as UTF-8", QStringLiteral("Grüße").toUtf8(), "pw Grüße.", "pw [masked].", 1);
    row("only inside a marker", "mask", "token=[masked] mask", "token=[masked] [masked]", 1);
    // Found by fuzzing: a value and the password side by side become one masked value.
    row("right behind a masked value", " pw1234", "token=abc pw1234 x", "token=[masked] x", 1);
    // Found by fuzzing: the masked password leaves a credential key behind it.
    row("leaving a key behind", "mask", "masktoken=abc", "[masked]token=[masked]", 1);
    // Found by fuzzing: the masked password was the line that closed a key block, or the END
    // of a key on one line, so a second masking took what followed for key.
    row("a key's END line", "-----END RSA PRIVATE KEY-----",
        "-----BEGIN RSA PRIVATE KEY-----\nMIIE\n-----END RSA PRIVATE KEY-----\nafter",
        "-----BEGIN RSA PRIVATE KEY-----\n[masked]\n[masked]\n[masked]", 1);
    row("the END of a key on one line", "-----END PRIVATE KEY-----",
        "\"-----BEGIN PRIVATE KEY-----abc-----END PRIVATE KEY-----\"\nafter",
        "\"-----BEGIN PRIVATE KEY-----[masked][masked]\"\nafter", 1);
    row("too short to look for", "abc", "abc abc", "abc abc", 0);
}

void tst_CCredentialMasker::proxyPassword()
{
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, expected);
    QFETCH(int, matches);

    CCredentialMasker masker(password);
    QCOMPARE(masker.mask(line), expected);
    QCOMPARE(kinds(masker).count(TKind::ProxyPassword), matches);
    CCredentialMasker again(password);
    QCOMPARE(again.mask(expected), expected);
}

void tst_CCredentialMasker::textWithoutCredentialsIsNotCopied()
{
    const QByteArray text =
        QByteArray("2026-12-07 09:15:02 uploaded Bericht.pdf to the server\n").repeated(1000);
    CCredentialMasker masker;
    QCOMPARE(masker.mask(text).constData(), text.constData());
}

// Every value of the labelled corpus is masked and nothing else, and its lines without
// credentials stay as they are.
void tst_CCredentialMasker::corpus()
{
    QFile file(qEnvironmentVariable("SY_TEST_DATA") +
               "/IniFile/masking/data/credential_corpus.txt");
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray open = "\xc2\xab";
    const QByteArray close = "\xc2\xbb";
    QByteArray password;
    QByteArray text;
    QByteArrayList expected;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        if (raw.startsWith("P "))
            password = raw.mid(2);
        if (raw.size() < 2 || raw.at(1) != ' ' || !QByteArray("CNO").contains(raw.at(0)))
            continue;
        QByteArray line = raw.mid(2);
        QByteArray plain;
        QByteArray masked;
        for (qsizetype start, end;
             (start = line.indexOf(open)) >= 0 && (end = line.indexOf(close, start)) >= 0;) {
            plain += line.left(start) + line.mid(start + open.size(), end - start - open.size());
            masked += line.left(start) + CCredentialMasker::marker;
            line = line.mid(end + close.size());
        }
        text += plain + line + '\n';
        expected.append(masked + line);
    }
    const QByteArrayList masked = CCredentialMasker(password).mask(text).split('\n');
    QCOMPARE(masked.size(), expected.size() + 1);
    for (qsizetype i = 0; i < expected.size(); ++i)
        QCOMPARE(masked.at(i), expected.at(i));
    const QByteArray again = masked.join('\n');
    QCOMPARE(CCredentialMasker(password).mask(again), again);
}

QTEST_GUILESS_MAIN(tst_CCredentialMasker)
#include "tst_CCredentialMasker.moc"

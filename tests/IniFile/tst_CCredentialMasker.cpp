#include "IniFile/CCredentialMasker.h"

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
    void proxyPassword_data();
    void proxyPassword();
    void textWithoutCredentialsIsNotCopied();
};

void tst_CCredentialMasker::lines_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QList<TKind>>("found");

    const QList<TKind> none;
    const QList<TKind> header{TKind::Authorization};
    const QList<TKind> key{TKind::CredentialKey};
    const QList<TKind> url{TKind::UrlPassword};

    QTest::newRow("bearer header") << QByteArray("> Authorization: Bearer eyJhbGciOi.J9x")
                                   << QByteArray("> Authorization: Bearer [masked]") << header;
    QTest::newRow("proxy header, any case")
        << QByteArray("proxy-authorization: Basic dXNlcjpwYXNz  ")
        << QByteArray("proxy-authorization: Basic [masked]  ") << header;
    QTest::newRow("header without scheme")
        << QByteArray("Authorization: 0a1b2c3d") << QByteArray("Authorization: [masked]") << header;
    QTest::newRow("header as JSON")
        << QByteArray(R"({"Authorization": "Bearer abc", "n": 1})")
        << QByteArray(R"({"Authorization": "Bearer [masked]", "n": 1})") << header;
    QTest::newRow("key=value") << QByteArray("login user=anna password=hunter2 ok")
                               << QByteArray("login user=anna password=[masked] ok") << key;
    QTest::newRow("key: value") << QByteArray("12:03:04 secret: s3cr3t!")
                                << QByteArray("12:03:04 secret: [masked]") << key;
    QTest::newRow("JSON") << QByteArray(R"({"access_token":"a\"b", "expires": 3600})")
                          << QByteArray(R"({"access_token":"[masked]", "expires": 3600})") << key;
    QTest::newRow("single quotes")
        << QByteArray("api_key='k 1'") << QByteArray("api_key='[masked]'") << key;
    QTest::newRow("query items")
        << QByteArray("GET https://h.example/cb?code=1&refresh_token=r-t&apikey=Z9 200")
        << QByteArray("GET https://h.example/cb?code=1&refresh_token=[masked]&apikey=[masked] 200")
        << QList<TKind>{TKind::CredentialKey, TKind::CredentialKey};
    QTest::newRow("camel case") << QByteArray("proxyPassword=pw1")
                                << QByteArray("proxyPassword=[masked]") << key;
    QTest::newRow("after underscore")
        << QByteArray("DB_PASSWORD=pw2") << QByteArray("DB_PASSWORD=[masked]") << key;
    QTest::newRow("header-like key")
        << QByteArray("X-Auth-Token: t0k") << QByteArray("X-Auth-Token: [masked]") << key;
    QTest::newRow("client secret, passwd, pwd")
        << QByteArray("client_secret=a passwd=b oldPwd=c")
        << QByteArray("client_secret=[masked] passwd=[masked] oldPwd=[masked]")
        << QList<TKind>{TKind::CredentialKey, TKind::CredentialKey, TKind::CredentialKey};
    QTest::newRow("value with brackets")
        << QByteArray("[token=[abc]x] [masked]pwd=1")
        << QByteArray("[token=[masked] [masked]pwd=[masked]")
        << QList<TKind>{TKind::CredentialKey, TKind::CredentialKey};
    QTest::newRow("user information")
        << QByteArray("connecting to webdav://anna:pa55@dav.example/x")
        << QByteArray("connecting to webdav://anna:[masked]@dav.example/x") << url;
    QTest::newRow("address and query") << QByteArray("https://u:p@h/?token=x")
                                       << QByteArray("https://u:[masked]@h/?token=[masked]")
                                       << QList<TKind>{TKind::CredentialKey, TKind::UrlPassword};
    QTest::newRow("key in one line")
        << QByteArray(
               R"("pem": "-----BEGIN PRIVATE KEY-----\nMIIEvQ\n-----END PRIVATE KEY-----\n")")
        << QByteArray(R"("pem": "-----BEGIN PRIVATE KEY-----[masked]-----END PRIVATE KEY-----\n")")
        << QList<TKind>{TKind::PrivateKey};
    // Found by fuzzing: the escaped quote stays with its value, so a second masking sees the
    // same quotes.
    QTest::newRow("escaped quote in a value")
        << QByteArray(R"({"a": "x client_secret=s\"t z"})")
        << QByteArray(R"({"a": "x client_secret=[masked] z"})") << key;
    QTest::newRow("not UTF-8 around") << QByteArray("\xff\xfe token=\xe4\xf6 \xfc")
                                      << QByteArray("\xff\xfe token=[masked] \xfc") << key;

    QTest::newRow("words only") << QByteArray("password policy changed")
                                << QByteArray("password policy changed") << none;
    QTest::newRow("key inside a longer word")
        << QByteArray("token_count=5 passwordPolicy=strict")
        << QByteArray("token_count=5 passwordPolicy=strict") << none;
    QTest::newRow("e-mail address") << QByteArray("mail to anna.pass@example.com: sent")
                                    << QByteArray("mail to anna.pass@example.com: sent") << none;
    QTest::newRow("file names")
        << QByteArray("read /home/a/.cache/token.json: 31 bytes, token_cache.db")
        << QByteArray("read /home/a/.cache/token.json: 31 bytes, token_cache.db") << none;
    QTest::newRow("address without password")
        << QByteArray("GET https://anna@h.example/auth")
        << QByteArray("GET https://anna@h.example/auth") << none;
    QTest::newRow("empty value") << QByteArray("password=") << QByteArray("password=") << none;
    QTest::newRow("masked before")
        << QByteArray("password=[masked], Authorization: Bearer [masked]")
        << QByteArray("password=[masked], Authorization: Bearer [masked]") << none;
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
    QCOMPARE(masker.mask("xyz-----END RSA PRIVATE KEY----- password=1\nafter\n"),
             "[masked]-----END RSA PRIVATE KEY----- password=[masked]\nafter\n");
    // Each masked line of the key is one masked value.
    QCOMPARE(kinds(masker), (QList<TKind>{TKind::PrivateKey, TKind::PrivateKey, TKind::PrivateKey,
                                          TKind::CredentialKey}));
    QList<qint64> lines;
    for (const CCredentialMasker::TMasked& masked : masker.masked())
        lines.append(masked.line);
    QCOMPARE(lines, (QList<qint64>{3, 4, 5, 5}));
    // Found by fuzzing: text behind the first line's marker is masked and counted too, so the
    // output grows by at most one marker per counted value.
    CCredentialMasker dashes;
    QCOMPARE(dashes.mask("-----BEGIN PRIVATE KEY--------\n!abc\n"),
             "-----BEGIN PRIVATE KEY-----[masked]\n[masked]\n");
    QCOMPARE(dashes.masked().size(), 2);
    // A public key or certificate is no secret.
    const QByteArray certificate = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
    QCOMPARE(masker.mask(certificate), certificate);
}

// The zipper hands a file over in pieces that end at line ends: lines are counted across them.
void tst_CCredentialMasker::piecesEndingAtLineEnds()
{
    CCredentialMasker masker;
    QCOMPARE(masker.mask("a\nb\n"), "a\nb\n");
    QCOMPARE(masker.mask("c token=1\n"), "c token=[masked]\n");
    QCOMPARE(masker.mask(QByteArray()), QByteArray());
    QCOMPARE(masker.mask("d\npwd=2"), "d\npwd=[masked]");
    QCOMPARE(masker.masked().size(), 2);
    QCOMPARE(masker.masked().at(0).line, 3);
    QCOMPARE(masker.masked().at(1).line, 5);
}

void tst_CCredentialMasker::proxyPassword_data()
{
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<int>("matches");

    QTest::newRow("as it stands") << QByteArray("Wint3r!") << QByteArray("sent Wint3r! to Wint3r!x")
                                  << QByteArray("sent [masked] to [masked]x") << 2;
    QTest::newRow("in Base64") << QByteArray("Wint3r!") << QByteArray("Proxy: V2ludDNyIQ== ok")
                               << QByteArray("Proxy: [masked] ok") << 1;
    QTest::newRow("non-ASCII as UTF-8") << QStringLiteral("Grüße").toUtf8()
                                        << QByteArray("pw Gr\xc3\xbc\xc3\x9f"
                                                      "e.")
                                        << QByteArray("pw [masked].") << 1;
    QTest::newRow("only inside a marker") << QByteArray("mask") << QByteArray("token=[masked] mask")
                                          << QByteArray("token=[masked] [masked]") << 1;
    // Found by fuzzing: a value and the password side by side become one masked value.
    QTest::newRow("right behind a masked value")
        << QByteArray(" pw1234") << QByteArray("token=abc pw1234 x")
        << QByteArray("token=[masked] x") << 1;
    // Found by fuzzing: the masked password leaves a credential key behind it.
    QTest::newRow("leaving a key behind") << QByteArray("mask") << QByteArray("masktoken=abc")
                                          << QByteArray("[masked]token=[masked]") << 1;
    // Found by fuzzing: the masked password was the line that closed a key block, or the END
    // of a key on one line, so a second masking took what followed for key.
    QTest::newRow("a key's END line")
        << QByteArray("-----END RSA PRIVATE KEY-----")
        << QByteArray("-----BEGIN RSA PRIVATE KEY-----\nMIIE\n-----END RSA PRIVATE KEY-----\nafter")
        << QByteArray("-----BEGIN RSA PRIVATE KEY-----\n[masked]\n[masked]\n[masked]") << 1;
    QTest::newRow("the END of a key on one line")
        << QByteArray("-----END PRIVATE KEY-----")
        << QByteArray("\"-----BEGIN PRIVATE KEY-----abc-----END PRIVATE KEY-----\"\nafter")
        << QByteArray("\"-----BEGIN PRIVATE KEY-----[masked]\n[masked]") << 1;
    QTest::newRow("too short to look for")
        << QByteArray("abc") << QByteArray("abc abc") << QByteArray("abc abc") << 0;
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

QTEST_GUILESS_MAIN(tst_CCredentialMasker)
#include "tst_CCredentialMasker.moc"

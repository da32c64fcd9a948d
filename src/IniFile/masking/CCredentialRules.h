#pragma once

// The words and patterns the credential masker finds values by, in one list: the key words a
// line is searched for, the table that finds them, the regular expressions of each kind of
// value and the small tests on a value's shape. Only CCredentialMasker uses them; they are kept
// together, apart from its reading of lines, so that what is masked reads as one set of rules.

#include "IniFile/masking/CCredentialMasker.h"
#include "IniFile/masking/CKeyStartFilter.h"

#include <QByteArray>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringView>

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

namespace CredentialRules {

// Where a credential can start, lower-cased: every pattern below needs one of these words, and
// the rules a line goes through are those of the words it holds. Words that share their first
// two bytes follow each other, so a table of byte pairs finds the few words to compare at each
// place.
enum TWord : quint16
{
    Pass = 1,
    Pwd = 2,
    Secret = 4,
    Token = 8,
    Key = 16,
    Auth = 32,
    Scheme = 64,
    Begin = 128,
    Cookie = 256,
    Shape = 512,
    Mysql = 1024,
    Sshpass = 2048,
    Curl = 4096,
    Identified = 8192,
};
inline constexpr quint16 keyValueWords = Pass | Pwd | Secret | Token | Key;
struct TKeyWord
{
    const char* text;
    size_t length;
    quint16 word;
};
inline const TKeyWord keyWords[] = {{"pass", 4, Pass},
                                    {"pwd", 3, Pwd},
                                    {"secret", 6, Secret},
                                    {"token", 5, Token},
                                    {"key", 3, Key},
                                    {"auth", 4, Auth},
                                    {"://", 3, Scheme},
                                    {"-----begin", 10, Begin},
                                    {"cookie", 6, Cookie},
                                    {"eyj", 3, Shape},
                                    {"xox", 3, Shape},
                                    {"ghp_", 4, Shape},
                                    {"gho_", 4, Shape},
                                    {"ghu_", 4, Shape},
                                    {"ghs_", 4, Shape},
                                    {"ghr_", 4, Shape},
                                    {"github_pat_", 11, Shape},
                                    {"aiza", 4, Shape},
                                    {"sk_live_", 8, Shape},
                                    {"sk_test_", 8, Shape},
                                    {"rk_live_", 8, Shape},
                                    {"glpat-", 6, Shape},
                                    {"ya29.", 5, Shape},
                                    {"mysql", 5, Mysql},
                                    {"sshpass", 7, Sshpass},
                                    {"curl", 4, Curl},
                                    {"identified", 10, Identified}};

struct TWordTable
{
    unsigned char lower[256];
    // Index + 1 into keyWords of the first word starting with the lower-cased pair a, b at
    // a << 8 | b.
    quint8 pairs[65536] = {};

    TWordTable()
    {
        for (int c = 0; c < 256; ++c)
            lower[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        for (size_t i = std::size(keyWords); i-- > 0;) {
            pairs[pair(keyWords[i].text)] = static_cast<quint8>(i + 1);
        }
    }
    unsigned pair(const char* at) const
    {
        return lower[static_cast<unsigned char>(at[0])] << 8 |
               lower[static_cast<unsigned char>(at[1])];
    }
    // The key word starting at at, or 0.
    quint16 wordAt(const char* at, const char* end) const
    {
        const unsigned first = pair(at);
        const quint8 index = pairs[first];
        if (index == 0)
            return 0;
        for (size_t i = index - 1; i < std::size(keyWords) && pair(keyWords[i].text) == first; ++i)
            if (matches(keyWords[i], at, end))
                return keyWords[i].word;
        return 0;
    }
    bool matches(const TKeyWord& word, const char* at, const char* end) const
    {
        if (static_cast<size_t>(end - at) < word.length)
            return false;
        for (size_t i = 2; i < word.length; ++i)
            if (lower[static_cast<unsigned char>(at[i])] !=
                static_cast<unsigned char>(word.text[i]))
                return false;
        return true;
    }
};

inline const TWordTable& wordTable()
{
    static const TWordTable table;
    return table;
}

// What the masker looks for at every place of a text: the key words, and the proxy password
// in the masker's own filter.
inline QList<QByteArray> keyWordTexts()
{
    QList<QByteArray> words;
    for (const TKeyWord& word : keyWords)
        words.append(QByteArray::fromRawData(word.text, qsizetype(word.length)));
    return words;
}

inline const std::shared_ptr<const CKeyStartFilter>& keyWordStarts()
{
    static const auto starts = std::make_shared<const CKeyStartFilter>(keyWordTexts());
    return starts;
}

// The words a key ends with that make it a credential key, lower-cased and without separators:
// the key's own separators are left out before comparing (db_password, X-Api-Key,
// AWS_SECRET_ACCESS_KEY). A long word may follow anything (PGPASSWORD, smtppassword); a short
// one only a separator, a change of case or nothing (MYSQL_PWD, oldPwd, but not bypass).
struct TCredentialWord
{
    const char* text;
    bool afterAnything;
};
inline const TCredentialWord credentialWords[] = {{"password", true},
                                                  {"passwd", true},
                                                  {"passphrase", true},
                                                  {"secret", true},
                                                  {"token", true},
                                                  {"apikey", true},
                                                  {"secretkey", true},
                                                  {"secretaccesskey", true},
                                                  {"privatekey", true},
                                                  {"applicationkey", true},
                                                  {"accountkey", true},
                                                  {"sharedaccesskey", true},
                                                  {"subscriptionkey", true},
                                                  {"pwd", false},
                                                  {"pass", false}};

// Values that say how a credential is set, not what it is ("savePassword = true").
inline const char* const settingWords[] = {
    "true",      "false",   "yes",     "no",      "null",     "none",    "nil",
    "undefined", "on",      "off",     "enabled", "disabled", "set",     "unset",
    "required",  "missing", "invalid", "expired", "changed",  "updated", "ok"};

// Parameters of an Authorization header's scheme that are no secret: Digest's and OAuth's
// bookkeeping and the signed header list of AWS.
inline const char* const openParameters[] = {"username",
                                             "realm",
                                             "nonce",
                                             "uri",
                                             "qop",
                                             "nc",
                                             "cnonce",
                                             "algorithm",
                                             "opaque",
                                             "userhash",
                                             "charset",
                                             "signedheaders",
                                             "oauth_consumer_key",
                                             "oauth_nonce",
                                             "oauth_timestamp",
                                             "oauth_version",
                                             "oauth_signature_method",
                                             "oauth_callback"};

// A quoted value, in which a backslash takes the next character with it, so that masking never
// leaves an escaped quote bare and changes what a later masking takes as quoted.
#define SY_QUOTED R"re("(?<dq>(?:[^"\\\r\n]|\\.)*)"|'(?<sq>[^'\r\n]*)')re"

struct TPatterns
{
    // Lines are matched as Latin-1, one character per byte, so offsets are byte offsets and
    // bytes that are not UTF-8 survive untouched.
    //
    // An Authorization or Proxy-Authorization header, also as a JSON or ini key or a pair of
    // quoted texts ("Authorization", "Bearer ..."): its value up to a quote or the line's end;
    // the scheme word in front of it is kept.
    QRegularExpression authorization{QStringLiteral(
        R"re((?i)\b(?:proxy-)?authorization(?:["']?[ \t]*[:=]|["'][ \t]*,)[ \t]*["']?)re"
        R"re((?<value>[^"'\r\n]*))re")};
    // One name=value parameter of a scheme (Digest, AWS4-HMAC-SHA256, OAuth, Token), from the
    // first or after the one before.
    QRegularExpression authParameter{
        QStringLiteral(R"re(\G[ \t]*,?[ \t]*(?<name>[A-Za-z_][\w-]*)=)re"
                       R"re((?:"(?<quoted>(?:[^"\\\r\n]|\\.)*)"|(?<plain>[^\s,"=][^\s,"]*)))re")};
    // Cookie: name=value; ... and Set-Cookie: name=value; attributes.
    QRegularExpression cookie{
        QStringLiteral(R"re((?i)(?<![\w-])(?<set>set-)?cookie["']?[ \t]*:[ \t]*["']?)re"
                       R"re((?<list>[^"'\r\n]*))re")};
    // key=value, key: value, "key": "value", key => value and URL query items: what follows a
    // key, which code finds (a run of [A-Za-z0-9_.-] holding a credential word) and checks; \G
    // rather than an anchoring option, which would keep the match from the JIT. The value is
    // a quoted text, also after a debugger's pointer (password=0x55d0 "value"), or a run up to
    // a space or a character that ends query items, lists and markup.
    QRegularExpression keyValue{
        QStringLiteral(R"re(\G["']?[ \t]*(?<sep>=>|[:=])[ \t]*(?:0x[0-9A-Fa-f]+[ \t]+(?="))?)re"
                       R"re((?:)re" SY_QUOTED
                       R"re(|(?<bare>(?:[^\s"'\\]|\\[^\r])(?:[^\s&,;"'<>(){}\\]|\\[^\r])*)))re")};
    // After a quoted key: the quoted value of a pair ("X-Api-Key", "v") or of a setting's
    // element (<add key="Password" value="v" />).
    QRegularExpression quotedAfterKey{QStringLiteral(
        R"re(\G["'](?:[ \t]*,[ \t]*|[ \t]+value[ \t]*=[ \t]*)(?:)re" SY_QUOTED R"re())re")};
    // <password>value</password>
    QRegularExpression element{QStringLiteral(R"re(\G>(?<value>[^<\r\n]*)</)re")};
    // A value after spaces: an option's (--password v), netrc's (password v) or SQL's
    // (PASSWORD 'v'); last when it ends the line.
    QRegularExpression spaced{QStringLiteral(R"re(\G[ \t]+(?:)re" SY_QUOTED
                                             R"re(|(?<bare>[^\s"'\\]+))(?<last>[ \t]*\r?$)?)re")};
    QRegularExpression netrcLogin{QStringLiteral(R"re((?:^|\s)login[ \t]+\S+[ \t]+$)re")};
    // Passwords of command lines: mysql -pvalue, sshpass -p value, curl -u user:value and
    // SQL's IDENTIFIED BY 'value'.
    QRegularExpression mysqlOption{QStringLiteral(R"re((?<=\s)-p(?<value>[^\s"'-][^\s"']*))re")};
    QRegularExpression sshpassOption{
        QStringLiteral(R"re(\bsshpass\b[^\r\n]*?[ \t]-p[ \t]*(?<value>[^\s"']+))re")};
    QRegularExpression curlUser{
        QStringLiteral(R"re((?:^|[ \t])(?:-u|--user)[ \t]+["']?[^\s:"']*:(?<value>[^\s"']+))re")};
    QRegularExpression identifiedBy{QStringLiteral(
        R"re((?i)\bidentified[ \t]+(?:with[ \t]+\S+[ \t]+)?by[ \t]+(?:)re" SY_QUOTED R"re())re")};
    // scheme://user:password@host: the password up to the last @ before the host, without
    // quotes or backslashes, whose masking would change what is quoted.
    QRegularExpression urlPassword{
        QStringLiteral(R"re([A-Za-z][A-Za-z0-9+.\-]*://[^\s/?#:"'\\]*:(?<value>[^\s/?#"'\\]*)@)re"
                       R"re((?=[^\s/?#@"'\\]*(?:[\s/?#"'\\]|$)))re")};
    // Query items of signed and redirected URLs: S3 and Cloud Storage signatures, Azure SAS,
    // an OAuth redirect's code.
    QRegularExpression signedQuery{
        QStringLiteral(R"re((?i)[?&;](?<name>x-amz-signature|x-amz-credential|x-goog-signature|)re"
                       R"re(x-goog-credential|sig|signature|code)=(?<value>[^\s&#"'<>]*))re")};
    QRegularExpression oauthRedirect{
        QStringLiteral(R"re((?i)[?&]state=|callback|redirect|oauth)re")};
    QRegularExpression slackWebhook{
        QStringLiteral(R"re(hooks\.slack\.com/services/(?<value>[A-Za-z0-9_/-]+))re")};
    // Tokens known by their shape alone: JWTs, Slack, GitHub, Google, Stripe, GitLab.
    QRegularExpression shape{QStringLiteral(
        R"re((?<![A-Za-z0-9_-])(?<value>eyJ[A-Za-z0-9_-]{8,}\.eyJ[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,})re"
        R"re(|xox[abposr]-[A-Za-z0-9-]{10,}|gh[pousr]_[A-Za-z0-9]{36,}|github_pat_\w{40,})re"
        R"re(|AIza[0-9A-Za-z_-]{35}|[sr]k_(?:live|test)_[0-9A-Za-z]{16,})re"
        R"re(|glpat-[0-9A-Za-z_-]{20,}|ya29\.[0-9A-Za-z_-]{20,}))re")};
    // The lines of a PEM private key between these two, or the text between them on one
    // line (a key inside a JSON string).
    QRegularExpression keyBegin{QStringLiteral(R"re(-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----)re")};
    QRegularExpression keyEnd{QStringLiteral(R"re(-----END [A-Z0-9 ]*PRIVATE KEY-----)re")};

    TPatterns()
    {
        for (QRegularExpression* pattern :
             {&authorization, &authParameter, &cookie, &keyValue, &quotedAfterKey, &element,
              &spaced, &netrcLogin, &mysqlOption, &sshpassOption, &curlUser, &identifiedBy,
              &urlPassword, &signedQuery, &oauthRedirect, &slackWebhook, &shape, &keyBegin,
              &keyEnd})
            pattern->optimize();
    }
};
#undef SY_QUOTED

inline const TPatterns& patterns()
{
    static const TPatterns compiled;
    return compiled;
}

inline bool isKeyCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-';
}

inline bool isSeparator(QChar c)
{
    return c == QLatin1Char('_') || c == QLatin1Char('-') || c == QLatin1Char('.');
}

inline bool isLowerOrDigit(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

inline bool isCredentialKey(QStringView key)
{
    QString flat;
    std::vector<qsizetype> origin;
    for (qsizetype i = 0; i < key.size(); ++i) {
        if (isSeparator(key.at(i)))
            continue;
        flat.append(key.at(i).toLower());
        origin.push_back(i);
    }
    // WebDAV's lock token names a lock, not a user.
    if (flat.endsWith(QLatin1String("locktoken")))
        return false;
    for (const TCredentialWord& word : credentialWords) {
        const QLatin1String text(word.text);
        if (!flat.endsWith(text))
            continue;
        if (word.afterAnything)
            return true;
        const qsizetype start = origin[size_t(flat.size() - text.size())];
        if (start == 0 || isSeparator(key.at(start - 1)))
            return true;
        if (key.at(start).isUpper() && isLowerOrDigit(key.at(start - 1)))
            return true;
    }
    return false;
}

inline bool isOpenParameter(QStringView name)
{
    for (const char* open : openParameters)
        if (name.compare(QLatin1String(open), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

inline bool isLowerWord(QStringView value)
{
    for (QChar c : value)
        if (c < QLatin1Char('a') || c > QLatin1Char('z'))
            return false;
    return !value.isEmpty();
}

// Whether the value at start..end of text can be a secret: not a setting's word, a count or
// status code, a mask of stars, an address, a pointer or a placeholder for a value.
inline bool looksSecret(QStringView text, qsizetype start, qsizetype end)
{
    const QStringView value = text.mid(start, end - start);
    if (value.isEmpty())
        return false;
    for (const char* word : settingWords)
        if (value.compare(QLatin1String(word), Qt::CaseInsensitive) == 0)
            return false;
    const auto all = [value](auto test) { return std::all_of(value.begin(), value.end(), test); };
    if (value.size() < 4 && all([](QChar c) { return c.isDigit(); }))
        return false;
    if (all([](QChar c) { return c == QLatin1Char('*'); }))
        return false;
    if (value.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
        value.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
        return false;
    if (value.size() > 2 && value.startsWith(QLatin1String("0x")) &&
        std::all_of(value.begin() + 2, value.end(), [](QChar c) { return isxdigit(c.unicode()); }))
        return false;
    const QStringView from = text.mid(start);
    return !(from.startsWith(QLatin1String("${")) || from.startsWith(QLatin1String("%(")) ||
             from.startsWith(QLatin1String("{{")) || from.startsWith(QLatin1Char('<')) ||
             (from.size() > 1 && from.at(0) == QLatin1Char('$') &&
              (from.at(1).isLetter() || from.at(1) == QLatin1Char('_'))));
}

// A span of the line to replace by the marker.
struct TSpan
{
    qsizetype start;
    qsizetype end;
};

// The span a match captured in the first of groups that took part, or none.
inline std::optional<TSpan> captured(const QRegularExpressionMatch& match,
                                     std::initializer_list<const char16_t*> groups)
{
    for (const char16_t* group : groups)
        if (match.capturedStart(QStringView(group)) >= 0)
            return TSpan{match.capturedStart(QStringView(group)),
                         match.capturedEnd(QStringView(group))};
    return std::nullopt;
}

// Markers of an earlier masking, one after the other, with nothing else.
inline bool onlyMarkers(QStringView value)
{
    const QLatin1String marker(CCredentialMasker::marker.constData());
    if (value.isEmpty() || value.size() % marker.size() != 0)
        return false;
    for (qsizetype at = 0; at < value.size(); at += marker.size())
        if (value.mid(at, marker.size()) != marker)
            return false;
    return true;
}

// Replaces the spans by the marker, in their order and leaving out any that overlaps one before
// it; spans holding nothing or only markers (masked text masked again) are left and not counted.
// replaced is told of each span replaced, the last first.
template<typename TReplaced>
inline int replaceSpans(QString& line, std::vector<TSpan> spans, TReplaced replaced)
{
    std::stable_sort(spans.begin(), spans.end(),
                     [](const TSpan& a, const TSpan& b) { return a.start < b.start; });
    std::vector<TSpan> apart;
    for (const TSpan& span : spans)
        if (apart.empty() || span.start >= apart.back().end)
            apart.push_back(span);
    const QString marker = QString::fromLatin1(CCredentialMasker::marker);
    int count = 0;
    for (auto span = apart.rbegin(); span != apart.rend(); ++span) {
        const QStringView value = QStringView(line).mid(span->start, span->end - span->start);
        if (value.isEmpty() || onlyMarkers(value))
            continue;
        line.replace(span->start, span->end - span->start, marker);
        replaced(span->start, span->end);
        ++count;
    }
    return count;
}

inline bool overlapsMarker(const QString& text, qsizetype at, qsizetype length)
{
    const QLatin1String marker(CCredentialMasker::marker.constData());
    const qsizetype found = text.indexOf(marker, std::max<qsizetype>(0, at - marker.size() + 1));
    return found >= 0 && found < at + length;
}

inline bool isBase64(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('+') ||
           c == QLatin1Char('/') || c == QLatin1Char('=');
}

// Whether text holds a run of at least length Base64 characters, as a key's body does.
inline bool holdsBase64Run(QStringView text, qsizetype length)
{
    qsizetype run = 0;
    for (QChar c : text) {
        run = isBase64(c) ? run + 1 : 0;
        if (run >= length)
            return true;
    }
    return false;
}

// The value that follows the key at keyStart..keyEnd of text, or none; end is where its match
// ends.
inline std::optional<TSpan> valueAfterKey(const QString& text, qsizetype keyStart, qsizetype keyEnd,
                                          qsizetype& end)
{
    const TPatterns& all = patterns();
    const QStringView line(text);
    const QStringView key = line.mid(keyStart, keyEnd - keyStart);
    const QChar before = keyStart > 0 ? text.at(keyStart - 1) : QLatin1Char(' ');
    const auto secret = [&](const std::optional<TSpan>& value, qsizetype matchEnd) {
        end = matchEnd;
        return value && looksSecret(line, value->start, value->end) ? value : std::nullopt;
    };
    if (const QRegularExpressionMatch match = all.keyValue.match(text, keyEnd); match.hasMatch()) {
        const std::optional<TSpan> value = captured(match, {u"dq", u"sq", u"bare"});
        const QStringView bare = match.capturedView(u"bare");
        const qsizetype after = match.capturedEnd();
        // "passwd: password updated": prose after a program's name, not a value.
        const bool prose = match.capturedView(u"sep") == QLatin1String(":") && isLowerWord(bare) &&
                           after + 1 < text.size() && text.at(after) == QLatin1Char(' ') &&
                           !text.at(after + 1).isSpace();
        // The working folder (PWD=/home/anna) and key files are paths.
        const bool path = (key.endsWith(QLatin1String("pwd"), Qt::CaseInsensitive) ||
                           key.endsWith(QLatin1String("key"), Qt::CaseInsensitive)) &&
                          (bare.startsWith(QLatin1Char('/')) || bare.startsWith(QLatin1Char('~')));
        return prose || path ? std::nullopt : secret(value, after);
    }
    if (before == QLatin1Char('<')) {
        const QRegularExpressionMatch match = all.element.match(text, keyEnd);
        if (match.hasMatch())
            return secret(captured(match, {u"value"}), match.capturedEnd());
    }
    if (before == QLatin1Char('"') || before == QLatin1Char('\'')) {
        const QRegularExpressionMatch match = all.quotedAfterKey.match(text, keyEnd);
        if (match.hasMatch())
            return secret(captured(match, {u"dq", u"sq"}), match.capturedEnd());
    }
    const QRegularExpressionMatch match = all.spaced.match(text, keyEnd);
    if (!match.hasMatch())
        return std::nullopt;
    const bool bare = match.capturedStart(u"bare") >= 0;
    const bool option = key.startsWith(QLatin1Char('-')) && before.isSpace() &&
                        !key.startsWith(QLatin1String("--no-")) &&
                        !key.startsWith(QLatin1String("--ask-")) &&
                        !(bare && match.capturedView(u"bare").startsWith(QLatin1Char('-')));
    const bool sql = key == QLatin1String("PASSWORD") && match.capturedStart(u"sq") >= 0;
    bool netrc = false;
    if (bare && (key == QLatin1String("password") || key == QLatin1String("passwd"))) {
        const QStringView head = line.left(keyStart);
        netrc = (head.trimmed().isEmpty() && match.capturedStart(u"last") >= 0) ||
                all.netrcLogin.match(head).hasMatch();
    }
    if (!option && !sql && !netrc)
        return std::nullopt;
    return secret(captured(match, {u"dq", u"sq", u"bare"}), match.capturedEnd(u"bare") >= 0
                                                                ? match.capturedEnd(u"bare")
                                                                : match.capturedEnd());
}

} // namespace CredentialRules

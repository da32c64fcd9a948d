#include "IniFile/CCredentialMasker.h"

#include <QRegularExpression>
#include <QStringView>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Where a credential can start, lower-cased: every pattern below needs one of these words.
const char* const keyWords[] = {"pass", "pwd", "secret", "token", "key", "auth", "://",
                                "-----begin"};

// Key words that make a key a credential key when the key is one of them or ends with one
// after a separator or a change of case (proxyPassword, db_password, X-Auth-Token).
const char* const credentialWords[] = {"password", "passwd",        "pwd",
                                       "secret",   "token",         "access_token",
                                       "refresh_token", "api_key",  "apikey",
                                       "client_secret"};

struct TPatterns
{
    // Lines are matched as Latin-1, one character per byte, so offsets are byte offsets and
    // bytes that are not UTF-8 survive untouched.
    //
    // An Authorization or Proxy-Authorization header, also as a JSON or ini key: its value up
    // to a quote or the line's end; the scheme word in front of it is kept.
    QRegularExpression authorization{
        QStringLiteral(R"re((?i)\b(?:proxy-)?authorization["']?[ \t]*[:=][ \t]*["']?)re"
                       R"re((?<value>[^"'\r\n]*))re")};
    // key=value, key: value, "key": "value" and URL query items; the key is checked in code.
    // The value is the marker of an earlier masking, a quoted text (backslash escapes
    // allowed) or a run up to a space or a character that ends query items, lists and markup.
    QRegularExpression keyValue{
        QStringLiteral(R"re((?<key>[A-Za-z0-9_.\-]+)["']?[ \t]*[:=][ \t]*)re"
                       R"re((?:\[masked\](?=[\s&,;"'<>(){}]|$)|"(?<dq>(?:[^"\\\r\n]|\\.)*)"|'(?<sq>[^'\r\n]*)')re"
                       R"re(|(?<bare>[^\s"'][^\s&,;"'<>(){}]*)))re")};
    // scheme://user:password@host: the password.
    QRegularExpression urlPassword{
        QStringLiteral(R"re([A-Za-z][A-Za-z0-9+.\-]*://[^\s/?#@:]*:(?<value>[^\s/?#@]*)@)re")};
    // The lines of a PEM private key between these two, or the text between them on one
    // line (a key inside a JSON string).
    QRegularExpression keyBegin{QStringLiteral(R"re(-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----)re")};
    QRegularExpression keyEnd{QStringLiteral(R"re(-----END [A-Z0-9 ]*PRIVATE KEY-----)re")};

    TPatterns()
    {
        for (QRegularExpression* pattern :
             {&authorization, &keyValue, &urlPassword, &keyBegin, &keyEnd})
            pattern->optimize();
    }
};

const TPatterns& patterns()
{
    static const TPatterns compiled;
    return compiled;
}

struct TLowerTable
{
    unsigned char bytes[256];
    TLowerTable()
    {
        for (int c = 0; c < 256; ++c)
            bytes[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
};

const unsigned char* lower()
{
    static const TLowerTable table;
    return table.bytes;
}

bool startsWithLower(const char* at, const char* end, const char* word)
{
    const size_t length = std::strlen(word);
    if (static_cast<size_t>(end - at) < length)
        return false;
    for (size_t i = 0; i < length; ++i)
        if (lower()[static_cast<unsigned char>(at[i])] != static_cast<unsigned char>(word[i]))
            return false;
    return true;
}

bool isLowerOrDigit(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

bool isCredentialKey(QStringView key)
{
    for (const char* word : credentialWords) {
        const QLatin1String suffix(word);
        if (!key.endsWith(suffix, Qt::CaseInsensitive))
            continue;
        const qsizetype start = key.size() - suffix.size();
        if (start == 0)
            return true;
        const QChar before = key.at(start - 1);
        if (before == QLatin1Char('_') || before == QLatin1Char('-') ||
            before == QLatin1Char('.'))
            return true;
        if (key.at(start).isUpper() && isLowerOrDigit(before))
            return true;
    }
    return false;
}

// A span of the line to replace by the marker.
struct TSpan
{
    qsizetype start;
    qsizetype end;
};

// Replaces the spans, which are sorted and apart, by the marker; spans already holding only the
// marker (masked text masked again) or nothing are left and not counted.
int replaceSpans(QString& line, const std::vector<TSpan>& spans)
{
    const QString marker = QString::fromLatin1(CCredentialMasker::marker);
    int replaced = 0;
    for (auto span = spans.rbegin(); span != spans.rend(); ++span) {
        const QStringView value = QStringView(line).mid(span->start, span->end - span->start);
        if (value.isEmpty() || value == marker)
            continue;
        line.replace(span->start, span->end - span->start, marker);
        ++replaced;
    }
    return replaced;
}

bool overlapsMarker(const QString& text, qsizetype at, qsizetype length)
{
    const QLatin1String marker(CCredentialMasker::marker.constData());
    const qsizetype found = text.indexOf(marker, std::max<qsizetype>(0, at - marker.size() + 1));
    return found >= 0 && found < at + length;
}

} // namespace

const QByteArray CCredentialMasker::marker = QByteArrayLiteral("[masked]");

CCredentialMasker::CCredentialMasker(const QByteArray& proxyPassword)
{
    patterns();
    if (proxyPassword.size() >= minimumPasswordLength)
        literals = {proxyPassword, proxyPassword.toBase64()};
    auto addStart = [this](const char* word) {
        const unsigned bits = lower()[static_cast<unsigned char>(word[0])] << 8 |
                              lower()[static_cast<unsigned char>(word[1])];
        starts[bits >> 6] |= quint64(1) << (bits & 63);
    };
    for (const char* word : keyWords)
        addStart(word);
    for (const QByteArray& literal : literals)
        addStart(literal.constData());
}

QString CCredentialMasker::kindName(TKind kind)
{
    switch (kind) {
    case TKind::Authorization:
        return QStringLiteral("authorization header");
    case TKind::CredentialKey:
        return QStringLiteral("credential key");
    case TKind::UrlPassword:
        return QStringLiteral("password in an address");
    case TKind::PrivateKey:
        return QStringLiteral("private key");
    case TKind::ProxyPassword:
        return QStringLiteral("proxy password");
    }
    return QString();
}

bool CCredentialMasker::mayHoldCredential(const char* begin, const char* end) const
{
    const unsigned char* table = lower();
    for (const char* at = begin; at + 1 < end; ++at) {
        const unsigned bits = table[static_cast<unsigned char>(at[0])] << 8 |
                              table[static_cast<unsigned char>(at[1])];
        if (!(starts[bits >> 6] & (quint64(1) << (bits & 63))))
            continue;
        for (const char* word : keyWords)
            if (startsWithLower(at, end, word))
                return true;
        for (const QByteArray& literal : literals)
            if (end - at >= literal.size() &&
                std::memcmp(at, literal.constData(), static_cast<size_t>(literal.size())) == 0)
                return true;
    }
    return false;
}

QByteArray CCredentialMasker::mask(const QByteArray& text)
{
    QByteArray out;
    bool changed = false;
    const char* const data = text.constData();
    const char* const end = data + text.size();
    const char* copied = data;
    for (const char* begin = data; begin < end;) {
        const char* newline =
            static_cast<const char*>(std::memchr(begin, '\n', static_cast<size_t>(end - begin)));
        const char* lineEnd = newline ? newline : end;
        ++line;
        if (inPrivateKey || mayHoldCredential(begin, lineEnd)) {
            const QByteArray original(begin, lineEnd - begin);
            const QByteArray masked = maskLine(original);
            if (masked != original) {
                if (!changed) {
                    out.reserve(text.size());
                    changed = true;
                }
                out.append(copied, begin - copied);
                out.append(masked);
                copied = lineEnd;
            }
        }
        begin = newline ? newline + 1 : end;
    }
    if (!changed)
        return text;
    out.append(copied, end - copied);
    return out;
}

QByteArray CCredentialMasker::maskLine(const QByteArray& bytes)
{
    const TPatterns& all = patterns();
    QString text = QString::fromLatin1(bytes);
    const qsizetype content = text.endsWith(QLatin1Char('\r')) ? text.size() - 1 : text.size();
    auto count = [this](TKind kind, int times) {
        for (int i = 0; i < times; ++i)
            found.append({line, kind});
    };

    // A private-key block opened on an earlier line: everything up to its end is masked.
    if (inPrivateKey) {
        const QRegularExpressionMatch end = all.keyEnd.match(text);
        const qsizetype stop = end.hasMatch() ? end.capturedStart() : content;
        replaceSpans(text, {{0, stop}});
        inPrivateKey = !end.hasMatch();
        if (inPrivateKey)
            return text.toLatin1();
    }
    std::vector<TSpan> spans;
    for (qsizetype from = 0;;) {
        const QRegularExpressionMatch begin = all.keyBegin.match(text, from);
        if (!begin.hasMatch())
            break;
        const QRegularExpressionMatch end = all.keyEnd.match(text, begin.capturedEnd());
        const qsizetype textEnd = text.endsWith(QLatin1Char('\r')) ? text.size() - 1 : text.size();
        spans.push_back({begin.capturedEnd(), end.hasMatch() ? end.capturedStart() : textEnd});
        count(TKind::PrivateKey, 1);
        if (!end.hasMatch()) {
            inPrivateKey = true;
            break;
        }
        from = end.capturedEnd();
    }
    replaceSpans(text, spans);

    spans.clear();
    for (QRegularExpressionMatchIterator it = all.authorization.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const QStringView value = match.capturedView(u"value");
        qsizetype start = match.capturedStart(u"value");
        qsizetype end = start + value.size();
        while (end > start && text.at(end - 1).isSpace())
            --end;
        // "Bearer <token>": the scheme word says what kind of credential it was, and stays.
        const qsizetype space = value.indexOf(QLatin1Char(' '));
        if (space > 0 && space < end - start)
            start += space + 1;
        while (start < end && text.at(start).isSpace())
            ++start;
        spans.push_back({start, end});
    }
    count(TKind::Authorization, replaceSpans(text, spans));

    spans.clear();
    for (qsizetype from = 0;;) {
        const QRegularExpressionMatch match = all.keyValue.match(text, from);
        if (!match.hasMatch())
            break;
        if (!isCredentialKey(match.capturedView(u"key"))) {
            from = match.capturedEnd(u"key");
            continue;
        }
        for (const char16_t* group : {u"dq", u"sq", u"bare"})
            if (match.capturedStart(QStringView(group)) >= 0) {
                spans.push_back({match.capturedStart(QStringView(group)),
                                 match.capturedEnd(QStringView(group))});
                break;
            }
        from = match.capturedEnd();
    }
    count(TKind::CredentialKey, replaceSpans(text, spans));

    spans.clear();
    for (QRegularExpressionMatchIterator it = all.urlPassword.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        spans.push_back({match.capturedStart(u"value"), match.capturedEnd(u"value")});
    }
    count(TKind::UrlPassword, replaceSpans(text, spans));

    for (const QByteArray& literal : literals) {
        const QString value = QString::fromLatin1(literal);
        spans.clear();
        for (qsizetype at = text.indexOf(value); at >= 0;) {
            // Inside a marker a password such as "mask" is only the marker.
            if (overlapsMarker(text, at, value.size())) {
                at = text.indexOf(value, at + 1);
                continue;
            }
            spans.push_back({at, at + value.size()});
            at = text.indexOf(value, at + value.size());
        }
        count(TKind::ProxyPassword, replaceSpans(text, spans));
    }
    return text.toLatin1();
}

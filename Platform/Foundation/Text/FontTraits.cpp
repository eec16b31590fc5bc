#include "Platform/Foundation/Text/FontTraits.h"

#include <QHash>
#include <QMutex>

#include <fontconfig/fontconfig.h>

namespace platform {

namespace {

// Monospace families of the other editions that fontconfig here substitutes with a proportional font.
bool isKnownMonospaceFamily(const QString &family)
{
    static const QStringList families {QStringLiteral("Menlo"), QStringLiteral("Monaco"), QStringLiteral("SF Mono"),
        QStringLiteral("Courier"), QStringLiteral("Courier New"), QStringLiteral("Consolas"),
        QStringLiteral("Andale Mono"), QStringLiteral("Lucida Console"), QStringLiteral("PT Mono")};
    return families.contains(family, Qt::CaseInsensitive);
}

bool bestMatchIsMonospace(const QString &family)
{
    FcPattern *pattern = FcPatternCreate();
    if (!pattern)
        return false;
    const QByteArray name = family.toUtf8();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>(name.constData()));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern *match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match)
        return false;
    int spacing = FC_PROPORTIONAL;
    FcPatternGetInteger(match, FC_SPACING, 0, &spacing);
    FcPatternDestroy(match);
    // Dual width (CJK monospace) and character-cell fonts line up in columns too.
    return spacing == FC_MONO || spacing == FC_DUAL || spacing == FC_CHARCELL;
}

} // namespace

quint32 FontTraits::symbolicTraits(const Font &font)
{
    return (font.italic ? Italic : 0u) | (font.bold ? Bold : 0u) | (isMonospaceFamily(font.family) ? Monospace : 0u);
}

bool FontTraits::isMonospaceFamily(const QString &family)
{
    if (isKnownMonospaceFamily(family))
        return true;
    // A fontconfig match reads the font files' metadata: far too slow to repeat for every run of text.
    static QMutex mutex;
    static QHash<QString, bool> cache;
    QMutexLocker locker(&mutex);
    const auto cached = cache.constFind(family);
    if (cached != cache.cend())
        return *cached;
    const bool monospace = bestMatchIsMonospace(family);
    cache.insert(family, monospace);
    return monospace;
}

} // namespace platform

#if defined(__SANITIZE_ADDRESS__)
// fontconfig's configuration parser loses a few bytes once per process; weak, so a program can name its own list.
extern "C" __attribute__((weak)) const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
#endif

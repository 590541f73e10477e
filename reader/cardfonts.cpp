// Font substitutions for the card faces: the families they name are not
// shipped on Linux, so each gets installed stand-ins, best first.
#include "cardfonts.h"

#include <QFont>
#include <QStringList>

namespace {

const char kZenHei[] = "WenQuanYi Zen Hei";

struct Substitution {
    const char* family;
    QStringList substitutes;
};

}  // namespace

void installCardFaceFonts()
{
    // A serif CJK font suits "SimSun" better where one is installed; the
    // Latin "Tahoma" digits come from DejaVu Sans, with Zen Hei behind it.
    const Substitution substitutions[] = {
        {"SimHei", {QLatin1String(kZenHei)}},
        {"SimSun", {QStringLiteral("Noto Serif CJK SC"), QLatin1String(kZenHei)}},
        {"Tahoma", {QStringLiteral("DejaVu Sans"), QLatin1String(kZenHei)}},
    };
    for (const Substitution& s : substitutions)
        QFont::insertSubstitutions(QLatin1String(s.family), s.substitutes);
}

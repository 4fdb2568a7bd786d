/*
 * Keeps the limits of a nesting run, starting from built-in defaults that the job's preferences
 * element may override. parsePreferences() sends the element through dispatchChildren() and the
 * tag table to the readers. The time limit and the target efficiency go through a filter that
 * accepts positive numbers only, whereas the other two values are stored as converted, zero
 * included.
 */
#include "NesterPreferences.h"

#include "BaseParse_p.h"

namespace LumSystem {

class NesterPreferencesPrivate : public BaseParsePrivate
{
public:
    double timeLimit = 6000.0;
    double timePerPiece = 0.0;
    double percentageToFinishEarly = 100.0;
    double maxWaitForNewSolution = 0.0;

    // A run without time or with a target of no efficiency makes no sense: such values
    // leave the current ones in place.
    void readTimeLimit(const QDomElement &e) { replaceIfPositive(&timeLimit, e); }
    void readMaxEfficiency(const QDomElement &e) { replaceIfPositive(&percentageToFinishEarly, e); }
    void readTimePerPiece(const QDomElement &e) { timePerPiece = ParseValue::number(e.text()); }
    void readMaxNoImprovement(const QDomElement &e)
    {
        maxWaitForNewSolution = ParseValue::number(e.text());
    }

    // Takes a pointer to the field so that the time limit and the target efficiency share one
    // rule.
    static void replaceIfPositive(double *value, const QDomElement &e)
    {
        // A time limit of 1200 replaces the default 6000, while 0 or -5 leaves it. What stays is
        // the current value, not the default: a 0 read after 1200 keeps 1200. NaN fails the
        // comparison and is dropped too.
        const double read = ParseValue::number(e.text());
        if (read > 0.0)
            *value = read;
    }

    static const TagTable<NesterPreferencesPrivate> &tagTable();
};

const TagTable<NesterPreferencesPrivate> &NesterPreferencesPrivate::tagTable()
{
    using P = NesterPreferencesPrivate;
    static const TagTable<P> table = {
        {QStringLiteral("TIME_LIMIT"), &P::readTimeLimit},
        {QStringLiteral("TIME_PER_PIECE"), &P::readTimePerPiece},
        {QStringLiteral("MAX_EFFICIENCY"), &P::readMaxEfficiency},
        {QStringLiteral("MAX_NOIMPROV"), &P::readMaxNoImprovement},
    };
    return table;
}

NesterPreferences::NesterPreferences() : m_d(std::make_unique<NesterPreferencesPrivate>())
{
}

NesterPreferences::~NesterPreferences() = default;

void NesterPreferences::parsePreferences(const QDomElement &element)
{
    Q_D(NesterPreferences);
    dispatchChildren(element, d, NesterPreferencesPrivate::tagTable());
}

double NesterPreferences::timeLimit() const
{
    return d_func()->timeLimit;
}

double NesterPreferences::timePerPiece() const
{
    return d_func()->timePerPiece;
}

double NesterPreferences::percentageToFinishEarly() const
{
    return d_func()->percentageToFinishEarly;
}

double NesterPreferences::maxWaitForNewSolution() const
{
    return d_func()->maxWaitForNewSolution;
}

} // namespace LumSystem

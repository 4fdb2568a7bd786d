#ifndef LUMCORE_QLISTEX_H
#define LUMCORE_QLISTEX_H

#include <QList>

// The host's list type: a QList under another name, so that signatures the host declares with
// it link against ours.
template <typename T>
class QListEx : public QList<T>
{
public:
    QListEx() = default;
    QListEx(const QList<T> &other) : QList<T>(other) {}
    QListEx(std::initializer_list<T> items) : QList<T>(items) {}
};

#endif

// The figure's lists of pointers: positions are checked and a bad one raises EListError. The list
// owns nothing; its holder frees what it owns.
#ifndef COMMON_GEOMETRY_LISTA_H
#define COMMON_GEOMETRY_LISTA_H

#include "sysutils.h"

#include <algorithm>
#include <string>
#include <vector>

template <class T> class TLista
{
  public:
    TLista() = default;
    explicit TLista(int capacitate)
    {
        if (capacitate < 0) {
            Eroare(capacitate);
        }
        elemente.reserve(static_cast<size_t>(capacitate));
    }

    int Count() const
    {
        return static_cast<int>(elemente.size());
    }
    size_t size() const
    {
        return elemente.size();
    }
    bool empty() const
    {
        return elemente.empty();
    }
    typename std::vector<T *>::const_iterator begin() const
    {
        return elemente.begin();
    }
    typename std::vector<T *>::const_iterator end() const
    {
        return elemente.end();
    }

    T *Get(int i) const
    {
        Verifica(i, Count());
        return elemente[static_cast<size_t>(i)];
    }
    T *operator[](int i) const
    {
        return Get(i);
    }
    void Set(int i, T *e)
    {
        Verifica(i, Count());
        elemente[static_cast<size_t>(i)] = e;
    }
    void Add(T *e)
    {
        elemente.push_back(e);
    }
    // i may be Count(): the element is appended.
    void Insert(int i, T *e)
    {
        Verifica(i, Count() + 1);
        elemente.insert(elemente.begin() + i, e);
    }
    void Delete(int i)
    {
        Verifica(i, Count());
        elemente.erase(elemente.begin() + i);
    }
    // -1 when e is not in the list.
    int IndexOf(const T *e) const
    {
        auto it = std::find(elemente.begin(), elemente.end(), e);
        return it == elemente.end() ? -1 : static_cast<int>(it - elemente.begin());
    }
    // Removes the first occurrence of e; its former position, or -1.
    int Remove(const T *e)
    {
        int i = IndexOf(e);
        if (i >= 0) {
            Delete(i);
        }
        return i;
    }
    void Exchange(int i, int j)
    {
        Verifica(i, Count());
        Verifica(j, Count());
        std::swap(elemente[static_cast<size_t>(i)], elemente[static_cast<size_t>(j)]);
    }
    void Clear()
    {
        elemente.clear();
    }
    // Orders the elements by less(a, b); equal elements may come in any order.
    template <class Less> void Sort(Less less)
    {
        std::sort(elemente.begin(), elemente.end(), less);
    }

  private:
    static void Verifica(int i, int limita)
    {
        if (i < 0 || i >= limita) {
            Eroare(i);
        }
    }
    [[noreturn]] static void Eroare(int i)
    {
        throw platform::EListError("List index out of bounds (" + std::to_string(i) + ")");
    }

    std::vector<T *> elemente;
};

#endif

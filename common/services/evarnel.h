// The library's own exception: a message, a principal and a secondary error type and optional
// details. It is raised and copied by value.
#ifndef COMMON_SERVICES_EVARNEL_H
#define COMMON_SERVICES_EVARNEL_H

#include "sysutils.h"

#include <string>

class EVarnel : public platform::Exception {
public:
    explicit EVarnel(const std::string &message) : platform::Exception(message) {}

    // The details when there are any, otherwise the message.
    virtual std::string GetDetalii() const;
    void SetTipSecundar(unsigned int value) { TipSecundar = value; }
    int GetTipPrincipal() const { return TipPrincipal; }
    unsigned int GetTipSecundar() const { return TipSecundar; }
    // The principal type with the secondary one behind the decimal point (23 gives .23). Its
    // trailing zeros are lost: 1, 10 and 100 give the same; callers that tell them apart use
    // the two getters.
    double GetTip() const;

    int TipPrincipal = 1;
    unsigned int TipSecundar = 0;
    std::string Detalii;
};

#endif

#ifndef DRIVENMODULE_H
#define DRIVENMODULE_H

#include "lctcpsocketiointerface.h"

// A driver of one module on a link of its own to a unit on 127.0.0.1.
template <typename Driver> struct DrivenModule
{
    DrivenModule(quint16 port, quint8 address)
    {
        link.setAddress(QHostAddress(QHostAddress::LocalHost));
        link.setPort(port);
        driver.setIOInterface(&link);
        driver.setDevAddress(address);
    }

    lcTcpSocketIOInterface link;
    // After the link: deleted before it.
    Driver driver;
};

#endif // DRIVENMODULE_H

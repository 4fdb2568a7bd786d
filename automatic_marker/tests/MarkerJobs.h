#ifndef QRV_MARKERJOBS_H
#define QRV_MARKERJOBS_H

// Small marker job files for the driver's tests.

#include <QByteArray>

inline QByteArray polygon(int id, const QByteArray &contour, int vertices, const QByteArray &more = {})
{
    return "<POLYGON ID=\"" + QByteArray::number(id) + "\" SIZE=\"1\" TYPE=\"0\"><CONTOUR VERTEXS=\"" +
           QByteArray::number(vertices) + "\">" + contour + "</CONTOUR>" + more + "</POLYGON>";
}

inline QByteArray stencil(int id, const QByteArray &polygons)
{
    return "<STENCIL ID=\"" + QByteArray::number(id) + "\">" + polygons + "</STENCIL>";
}

// A generous bound on a run of the program: one that does not end is a hang, not a slow machine.
inline const int kPatienceMs = 120000;

inline const QByteArray kRectangle = "M 0 0 L 60 0 L 60 40 L 0 40 Z";
inline const QByteArray kTriangle = "M 0 0 L 50 0 L 25 45 Z";

// A job with the given fabric children, stencils and further root elements.
inline QByteArray job(const QByteArray &fabric, const QByteArray &stencils, const QByteArray &more = {})
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE lumaex>\n<MARKER_DOCUMENT>"
           "<FABRIC><WIDTH>150</WIDTH>" +
           fabric + "</FABRIC><PREFERENCES><TIME_LIMIT>60</TIME_LIMIT></PREFERENCES><STENCILS>" +
           stencils + "</STENCILS>" + more + "</MARKER_DOCUMENT>\n";
}

// Two plain pieces, each allowed to fold.
inline QByteArray twoPieces(const QByteArray &firstMore = {}, const QByteArray &secondMore = {})
{
    return stencil(1, polygon(0, kRectangle, 4, "<ROTATE>180</ROTATE>" + firstMore)) +
           stencil(2, polygon(1, kTriangle, 3, "<ROTATE>90</ROTATE>" + secondMore));
}

#endif

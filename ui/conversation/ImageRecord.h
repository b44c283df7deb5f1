#pragma once

#include <QImage>
#include <QString>

// One picture while a message's image grid is laid out.
struct ImageRecord {
    QImage image;
    QString path;
    int width = 0;
    int height = 0;
};

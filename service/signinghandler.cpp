// The window-geometry command of the signing family: it stores the geometry
// of the signing window and answers with success 1.
#include "globalobject.h"
#include "textmessageprocessor.h"

#include <QWebSocket>

namespace {

// Geometry keys are whole decimal numbers; anything else counts as 0.
int geometryValue(const JsonRequest& keys, const char* key)
{
    bool ok = false;
    const int value = keys.text(key).toInt(&ok, 10);
    return ok ? value : 0;
}

}  // namespace

void CTextMessageProcessor::storeSignGeometry(const JsonRequest& keys)
{
    g_SignData.winX = geometryValue(keys, "x");
    g_SignData.winY = geometryValue(keys, "y");
    g_SignData.winWidth = geometryValue(keys, "width");
    g_SignData.winHeight = geometryValue(keys, "height");
}

void CTextMessageProcessor::answerSign(const QString& functionName, QWebSocket* pClient)
{
    emit sEndSign();
    // The signing family reports success as 1 and carries no tag.
    const QString answer = CreateJson(functionName, 1, QString());
    if (pClient)
        pClient->sendTextMessage(answer);
}

void CTextMessageProcessor::ZCReadIDCard(QString functionName, QWebSocket* pClient, QString message)
{
    storeSignGeometry(JsonRequest(message));
    answerSign(functionName, pClient);
}

void CTextMessageProcessor::ZCSetSignScreenPosSizeAB(QString functionName, QWebSocket* pClient,
                                                     QString message)
{
    ZCReadIDCard(functionName, pClient, message);
}

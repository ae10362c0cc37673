// Its own folder and layers below pass, a layer above is caught, names of no
// layer are not looked at.
#include "mailboxes/Own.h"
#include "store/Below.h"
#include "delivery/Above.h"
#include "Generated.moc"
#include <QString>

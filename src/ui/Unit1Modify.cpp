// TForm1: changing the image in place (replace, rename, wipe).

#include "ui/Unit1.h"

void TForm1::ReplaceFile1Click() { (void)0; }
void TForm1::ReplaceDOL1Click() { (void)0; }
void TForm1::ReplaceApploader1Click() { (void)0; }
void TForm1::Rename1Click() { (void)0; }
void TForm1::WipegarbagebytesinISO1Click() { (void)0; }

// TForm1: saving a file, a system area or the whole tree to the host.

#include "ui/Unit1.h"

void TForm1::Test1Click() { (void)0; }
void TForm1::ExtractDOL1Click() { (void)0; }
void TForm1::ExtractTOC1Click() { (void)0; }
void TForm1::ExtractApploader1Click() { (void)0; }
void TForm1::ExtractISO1Click() { (void)0; }

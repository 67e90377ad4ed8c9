' A scripted host: creates the message box by its ProgID (whichever build registered last) and
' calls it late-bound with its leading arguments, the rest at their defaults. The button is
' pressed from outside (alertpane_box.exe --press "&No"). Exits 0 when the box answered No (1);
' errors are turned into exit codes, since wine's cscript ends a failed script with 0.
Option Explicit
On Error Resume Next
Dim box, answer
Set box = CreateObject("dllOrvanta.clsMessage")
If Err.Number <> 0 Then
  WScript.Echo "CreateObject failed: " & Err.Description
  WScript.Quit 2
End If
answer = box.dMsgBox("Delete the product?", "Products", 2, 0, 2)
If Err.Number <> 0 Then
  WScript.Echo "dMsgBox failed: " & Err.Description
  WScript.Quit 3
End If
WScript.Echo "dMsgBox answered " & answer
If answer = 1 Then WScript.Quit 0 Else WScript.Quit 1

' A late-binding script host: creates the control by its ProgID and calls its members by name.
' Wine's cscript exits 0 even when a script fails, so the script counts its failures and ends with
' WScript.Quit failures.
Option Explicit
Dim failures, c, v, port, division
failures = 0

Sub Check(what, actual, expected)
  If TypeName(actual) <> TypeName(expected) Or actual <> expected Then
    WScript.Echo "FAIL " & what & ": " & TypeName(actual) & " " & actual & ", expected " & _
                 TypeName(expected) & " " & expected
    failures = failures + 1
  End If
End Sub

' Checks the run-time error the statement before it raised (under On Error Resume Next).
Sub CheckError(what, number)
  If Err.Number <> number Then
    WScript.Echo "FAIL " & what & ": error " & Err.Number & ", expected " & number
    failures = failures + 1
  End If
  Err.Clear
End Sub

Set c = CreateObject("TRELUN2.ZelvorScaleOCX3")

' Defaults of a new control.
Check "Model", c.Model, CLng(1)
Check "NetWork", c.NetWork, False
Check "CommPort", c.CommPort, CLng(1)
Check "ConnectionType", c.ConnectionType, CLng(0)
Check "ErrNumber", c.ErrNumber, CByte(0)
Check "SaleNumber", c.SaleNumber, CByte(0)
Check "MaxScaleNO", c.MaxScaleNO, 0
Check "ReadOffScale", c.ReadOffScale, False

' Property writes and what the control keeps.
c.Model = 3
Check "Model = 3", c.Model, CLng(3)
c.Model = 5
Check "Model = 5 is repaired", c.Model, CLng(1)
c.NetWork = True
Check "NetWork = True", c.NetWork, True
c.ConnectionType = 2
Check "ConnectionType = 2", c.ConnectionType, CLng(2)

' CommPort takes the script's variable by reference (enumerations are 32-bit).
port = 7
c.CommPort = port
Check "CommPort = 7", c.CommPort, CLng(1)
Check "the variable after CommPort = 7", port, CLng(1)
port = 3
c.CommPort = port
Check "CommPort = 3", c.CommPort, CLng(3)
Check "the variable after CommPort = 3", port, 3

' Commands with no scale connected fail with ErrNumber 3; arguments out of range with 5.
Check "ReadWeight", c.ReadWeight("127.0.0.9"), False
Check "ErrNumber after ReadWeight", c.ErrNumber, CByte(3)
Check "WriteClockDate with month 13", c.WriteClockDate(0, 0, 1, 13, 1400, "127.0.0.9"), False
Check "ErrNumber after WriteClockDate", c.ErrNumber, CByte(5)
division = 1
Check "WriteAccessCode", c.WriteAccessCode(1, 1, 1, 1, 0, division, "127.0.0.9"), False
Check "ChangeDivisionAcc left as it was", division, 1
c.ConnectionType = 0
Check "ReadVersion without a transport", c.ReadVersion("127.0.0.9"), False

' Answer slots and polling.
Check "Answer(1) after an exchange", c.Answer(1), 0
Check "ISExistNewSalePacket", c.ISExistNewSalePacket, CDbl(0)
On Error Resume Next
v = c.Answer(0)
CheckError "Answer(0)", 9
v = c.SaleAnswer(151)
CheckError "SaleAnswer(151)", 9
v = c.ReadIP(5)
CheckError "ReadIP of no socket", 9
c.ReadWeights "127.0.0.9"
CheckError "a member the control does not have", 438
On Error GoTo 0

' The listener opens on any free port and closes again.
c.OpenConnection 0
c.CloseConnection
c.ActiveTimer
c.DeActiveTimer

If failures = 0 Then WScript.Echo "members.vbs: all checks passed"
WScript.Quit failures

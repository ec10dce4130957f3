{ Independent reader/writer for our dBase tables, built on Free Pascal's TDbf.

  dbfcheck dump DIR TABLE        every production-index tag walked in order, then the rows
                                 in physical order; one line per row, fields joined by '|'
  dbfcheck seek DIR TABLE TAG KEY  locate KEY through TAG's B-tree; prints the row or NOTFOUND
  dbfcheck append DIR TABLE F=V...  append one row through TDbf (keeps the production index)
  dbfcheck delete DIR TABLE RECNO  mark row RECNO (1-based) deleted through TDbf
  dbfcheck create DIR LEVEL      reference tables REFPAC/REFEXA at table level LEVEL (4 or 7)
                                 with a production index, three rows each }
program dbfcheck;

{$mode objfpc}{$H+}

uses
  SysUtils, Classes, BaseUnix, db, dbf, dbf_common;

{ Windows finds PACIENTES.MDX for Pacientes.dbf; TDbf on Linux looks for the
  exact spelling Pacientes.mdx. Link the spelling it wants to the file there. }
procedure LinkIndexSpelling(const Dir, Name: string);
var
  Want: string;
  Info: TSearchRec;
begin
  Want := IncludeTrailingPathDelimiter(Dir) + ChangeFileExt(Name, '.mdx');
  if FileExists(Want) then
    Exit;
  if FindFirst(IncludeTrailingPathDelimiter(Dir) + '*', faAnyFile, Info) = 0 then
  begin
    repeat
      if (Info.Name <> ExtractFileName(Want)) and (UpperCase(Info.Name) = UpperCase(ExtractFileName(Want))) then
        fpSymlink(PChar(Info.Name), PChar(Want));
    until FindNext(Info) <> 0;
    FindClose(Info);
  end;
end;

function OpenTable(const Dir, Name: string; ReadOnly: boolean): TDbf;
begin
  LinkIndexSpelling(Dir, Name);
  Result := TDbf.Create(nil);
  Result.FilePathFull := IncludeTrailingPathDelimiter(Dir);
  Result.TableName := Name;
  Result.ReadOnly := ReadOnly;
  Result.Exclusive := false;
  Result.Open;
end;

function FieldText(F: TField): string;
begin
  if F.IsNull then
    Result := ''
  else if F.DataType = ftDate then
    Result := FormatDateTime('yyyymmdd', F.AsDateTime)
  else
    Result := TrimRight(F.AsString);
end;

function RowText(T: TDbf): string;
var
  I: integer;
begin
  Result := '';
  for I := 0 to T.FieldCount - 1 do
  begin
    if I > 0 then
      Result := Result + '|';
    Result := Result + FieldText(T.Fields[I]);
  end;
end;

procedure Dump(const Dir, Name: string);
var
  T: TDbf;
  Tags: TStringList;
  I, N: integer;
begin
  T := OpenTable(Dir, Name, true);
  Tags := TStringList.Create;
  try
    WriteLn('LEVEL ', T.TableLevel, ' LANG ', T.LanguageID);
    for I := 0 to T.FieldCount - 1 do
      WriteLn('FIELD ', T.Fields[I].FieldName, ' ', FieldTypeNames[T.Fields[I].DataType], ' ', T.Fields[I].Size);
    T.GetIndexNames(Tags);
    for I := 0 to Tags.Count - 1 do
    begin
      T.IndexName := Tags[I];
      WriteLn('TAG ', Tags[I]);
      T.First;
      N := 0;
      while not T.EOF do
      begin
        WriteLn('  ', T.PhysicalRecNo, ':', RowText(T));
        Inc(N);
        T.Next;
      end;
      WriteLn('END ', Tags[I], ' ', N);
    end;
    T.IndexName := '';
    WriteLn('ROWS');
    T.First;
    while not T.EOF do
    begin
      WriteLn('  ', T.PhysicalRecNo, ':', RowText(T));
      T.Next;
    end;
    WriteLn('END ROWS ', T.RecordCount);
  finally
    Tags.Free;
    T.Free;
  end;
end;

procedure Seek(const Dir, Name, Tag, Key: string);
var
  T: TDbf;
begin
  T := OpenTable(Dir, Name, true);
  try
    T.IndexName := Tag;
    if T.SearchKey(Key, stEqual) then
      WriteLn(T.PhysicalRecNo, ':', RowText(T))
    else
      WriteLn('NOTFOUND');
  finally
    T.Free;
  end;
end;

procedure Append(const Dir, Name: string; First: integer);
var
  T: TDbf;
  I, P: integer;
  S: string;
begin
  T := OpenTable(Dir, Name, false);
  try
    T.Append;
    for I := First to ParamCount do
    begin
      S := ParamStr(I);
      P := Pos('=', S);
      if T.FieldByName(Copy(S, 1, P - 1)).DataType = ftDate then
        T.FieldByName(Copy(S, 1, P - 1)).AsDateTime :=
          EncodeDate(StrToInt(Copy(S, P + 1, 4)), StrToInt(Copy(S, P + 5, 2)), StrToInt(Copy(S, P + 7, 2)))
      else
        T.FieldByName(Copy(S, 1, P - 1)).AsString := Copy(S, P + 1, MaxInt);
    end;
    T.Post;
    WriteLn('APPENDED ', T.PhysicalRecNo);
  finally
    T.Free;
  end;
end;

procedure DeleteRow(const Dir, Name: string; RecNo: integer);
var
  T: TDbf;
begin
  T := OpenTable(Dir, Name, false);
  try
    T.PhysicalRecNo := RecNo;
    T.Delete;
    WriteLn('DELETED ', RecNo);
  finally
    T.Free;
  end;
end;

procedure CreateReference(const Dir: string; Level: integer);
var
  T: TDbf;
  IdType: TFieldType;
  procedure Row(Id: integer; const Nome, Sobre: string; Nasc: TDateTime);
  begin
    T.Append;
    T.FieldByName('IdPaciente').AsInteger := Id;
    T.FieldByName('Nome').AsString := Nome;
    T.FieldByName('Sobrenome').AsString := Sobre;
    if Nasc > 0 then
      T.Fields[3].AsDateTime := Nasc;
    T.Post;
  end;
begin
  T := TDbf.Create(nil);
  try
    T.FilePathFull := IncludeTrailingPathDelimiter(Dir);
    T.TableName := 'REFPAC.DBF';
    T.TableLevel := Level;
    T.Exclusive := true;
    IdType := ftInteger;
    T.FieldDefs.Add('IdPaciente', IdType, 0, false);
    T.FieldDefs.Add('Nome', ftString, 40, false);
    T.FieldDefs.Add('Sobrenome', ftString, 25, false);
    if Level >= 7 then
      T.FieldDefs.Add('DataNascimento', ftDate, 0, false)
    else
      T.FieldDefs.Add('DataNasc', ftDate, 0, false);
    T.CreateTable;
    T.Open;
    if Level >= 7 then
    begin
      T.AddIndex('REFPACINDEXID', 'IdPaciente', []);
      T.AddIndex('REFPACINDEXNOME', 'Nome', []);
    end
    else
    begin
      T.AddIndex('REFPACID', 'IdPaciente', []);
      T.AddIndex('REFPACNOME', 'Nome', []);
    end;
    Row(1, 'MARIA SOUZA', 'SOUZA', EncodeDate(1960, 2, 29));
    Row(2, 'ANA COSTA', 'COSTA', 0);
    Row(7, 'JOAO SILVA', 'SILVA', EncodeDate(1971, 12, 31));
    T.Close;
  finally
    T.Free;
  end;
  WriteLn('CREATED ', Dir, ' level ', Level);
end;

begin
  if ParamCount < 2 then
  begin
    WriteLn(StdErr, 'usage: dbfcheck dump|seek|append|delete|create ...');
    Halt(2);
  end;
  try
    if ParamStr(1) = 'dump' then
      Dump(ParamStr(2), ParamStr(3))
    else if ParamStr(1) = 'seek' then
      Seek(ParamStr(2), ParamStr(3), ParamStr(4), ParamStr(5))
    else if ParamStr(1) = 'append' then
      Append(ParamStr(2), ParamStr(3), 4)
    else if ParamStr(1) = 'delete' then
      DeleteRow(ParamStr(2), ParamStr(3), StrToInt(ParamStr(4)))
    else if ParamStr(1) = 'create' then
      CreateReference(ParamStr(2), StrToInt(ParamStr(3)))
    else
      Halt(2);
  except
    on E: Exception do
    begin
      WriteLn(StdErr, 'ERROR ', E.ClassName, ': ', E.Message);
      Halt(1);
    end;
  end;
end.

-- Procedures behind the server's login, system values, dictionaries,
-- voucher numbers, column layouts, full names, SQL text and year-end close.
--
-- Output texts are never left NULL: the server reads them as text.

-- 1 when the password is the operator's, 0 when it is not, -1 for an
-- unknown or deleted operator. The comparison is exact: letter case and
-- trailing blanks count (the database's collation would ignore both).
CREATE PROCEDURE proc_CheckPassword
  @szOperatorID varchar(50),
  @szPassword   varchar(50)
AS
BEGIN
  SET NOCOUNT ON
  DECLARE @stored varchar(50)
  SELECT @stored = Password FROM loginuser WHERE OperatorID = @szOperatorID AND deleted = 0
  IF @stored IS NULL RETURN -1
  IF CAST(@stored AS varbinary(100)) = CAST(ISNULL(@szPassword, '') AS varbinary(100))
    RETURN 1
  RETURN 0
END
GO

-- Echoes its parameter: the clients' check that values of every kind reach
-- the database and come back.
CREATE PROCEDURE p_Test
  @Total numeric(18,4) = 0 OUTPUT
AS
BEGIN
  SET NOCOUNT ON
  SELECT @Total AS Total
  RETURN 0
END
GO

CREATE PROCEDURE GetSysValue
  @szName   varchar(50),
  @szReturn varchar(255) = '' OUTPUT
AS
BEGIN
  SET NOCOUNT ON
  SET @szReturn = ''
  SELECT @szReturn = SubValue FROM sysdata WHERE SubName = @szName
  SET @szReturn = ISNULL(@szReturn, '')
  RETURN 0
END
GO

CREATE PROCEDURE SetSysValue
  @szName  varchar(50),
  @szValue varchar(255)
AS
BEGIN
  SET NOCOUNT ON
  IF ISNULL(@szName, '') = ''
  BEGIN
    RAISERROR('A system value needs a name.', 16, 1)
    RETURN -1
  END
  UPDATE sysdata SET SubValue = ISNULL(@szValue, '') WHERE SubName = @szName
  IF @@ROWCOUNT = 0
    INSERT INTO sysdata (SubName, SubValue) VALUES (@szName, ISNULL(@szValue, ''))
  RETURN 0
END
GO

-- @bStat := 1 when switch @nSysCon is on, else 0.
CREATE PROCEDURE p_gbl_CheckSysCon
  @nSysCon int,
  @bStat   int = 0 OUTPUT
AS
BEGIN
  SET NOCOUNT ON
  SET @bStat = 0
  IF EXISTS (SELECT 1 FROM syscon WHERE ID = @nSysCon AND Stat = 1)
    SET @bStat = 1
  RETURN 0
END
GO

-- The dictionaries of a client version: its own rows, and the shared rows
-- (version 0) that it does not override.
CREATE PROCEDURE p_gbl_GetAllButtonType
  @Version int = 0
AS
BEGIN
  SET NOCOUNT ON
  SELECT b.ButtonID, b.Caption, b.Hint, b.ImageIndex, b.ShortCut
    FROM t_ButtonType b
   WHERE b.Version = ISNULL(@Version, 0)
      OR (b.Version = 0 AND NOT EXISTS (SELECT 1 FROM t_ButtonType o
                                         WHERE o.Version = ISNULL(@Version, 0) AND o.ButtonID = b.ButtonID))
   ORDER BY b.ButtonID
  RETURN 0
END
GO

CREATE PROCEDURE p_gbl_GetAllDataType
  @Version int = 0
AS
BEGIN
  SET NOCOUNT ON
  SELECT d.DataTypeID, d.Name, d.DisplayFormat, d.DecimalDigits
    FROM t_DataType d
   WHERE d.Version = ISNULL(@Version, 0)
      OR (d.Version = 0 AND NOT EXISTS (SELECT 1 FROM t_DataType o
                                         WHERE o.Version = ISNULL(@Version, 0) AND o.DataTypeID = d.DataTypeID))
   ORDER BY d.DataTypeID
  RETURN 0
END
GO

CREATE PROCEDURE p_gbl_GetAllStrings
  @Version int = 0
AS
BEGIN
  SET NOCOUNT ON
  SELECT s.StringNo, s.Strings
    FROM t_Strings s
   WHERE s.Version = ISNULL(@Version, 0)
      OR (s.Version = 0 AND NOT EXISTS (SELECT 1 FROM t_Strings o
                                         WHERE o.Version = ISNULL(@Version, 0) AND o.StringNo = s.StringNo))
   ORDER BY s.StringNo
  RETURN 0
END
GO

-- One text by number: the version's own, else the shared one, else ''.
CREATE PROCEDURE p_gbl_GetStringsByID
  @Version  int,
  @stringno int,
  @strings  varchar(1000) = '' OUTPUT
AS
BEGIN
  SET NOCOUNT ON
  SET @strings = NULL
  SELECT @strings = Strings FROM t_Strings WHERE Version = ISNULL(@Version, 0) AND StringNo = @stringno
  IF @strings IS NULL
    SELECT @strings = Strings FROM t_Strings WHERE Version = 0 AND StringNo = @stringno
  SET @strings = ISNULL(@strings, '')
  RETURN 0
END
GO

CREATE PROCEDURE p_gbl_GetMessageByID
  @Version   int,
  @MessageNo int,
  @messages  varchar(1000) = '' OUTPUT
AS
BEGIN
  SET NOCOUNT ON
  SET @messages = NULL
  SELECT @messages = Messages FROM t_Messages WHERE Version = ISNULL(@Version, 0) AND MessageNo = @MessageNo
  IF @messages IS NULL
    SELECT @messages = Messages FROM t_Messages WHERE Version = 0 AND MessageNo = @MessageNo
  SET @messages = ISNULL(@messages, '')
  RETURN 0
END
GO

-- Full names by ID. The caller fills the parameter of one kind with an ID
-- and leaves the others empty; each parameter that holds an ID comes back
-- with that record's full name ('' when there is no such record).
CREATE PROCEDURE p_base_getfullnamebyid
  @szptypeid varchar(100) = '' OUTPUT,
  @szbtypeid varchar(100) = '' OUTPUT,
  @szktypeid varchar(100) = '' OUTPUT,
  @szetypeid varchar(100) = '' OUTPUT,
  @szatypeid varchar(100) = '' OUTPUT,
  @szdtypeid varchar(100) = '' OUTPUT
AS
BEGIN
  SET NOCOUNT ON
  IF ISNULL(@szptypeid, '') <> ''
    SET @szptypeid = ISNULL((SELECT FullName FROM ptype WHERE typeId = @szptypeid), '')
  ELSE SET @szptypeid = ''
  IF ISNULL(@szbtypeid, '') <> ''
    SET @szbtypeid = ISNULL((SELECT FullName FROM btype WHERE typeId = @szbtypeid), '')
  ELSE SET @szbtypeid = ''
  IF ISNULL(@szktypeid, '') <> ''
    SET @szktypeid = ISNULL((SELECT FullName FROM ktype WHERE typeId = @szktypeid), '')
  ELSE SET @szktypeid = ''
  IF ISNULL(@szetypeid, '') <> ''
    SET @szetypeid = ISNULL((SELECT FullName FROM etype WHERE typeId = @szetypeid), '')
  ELSE SET @szetypeid = ''
  IF ISNULL(@szatypeid, '') <> ''
    SET @szatypeid = ISNULL((SELECT FullName FROM atype WHERE typeId = @szatypeid), '')
  ELSE SET @szatypeid = ''
  IF ISNULL(@szdtypeid, '') <> ''
    SET @szdtypeid = ISNULL((SELECT FullName FROM dtype WHERE typeId = @szdtypeid), '')
  ELSE SET @szdtypeid = ''
  RETURN 0
END
GO

-- One row with the full names of the IDs given (empty text for an ID not
-- given or not found). Returns 0 when every ID given was found, else -1.
CREATE PROCEDURE F_GetBasicFullName
  @szatypeid varchar(50) = '',
  @szptypeid varchar(50) = '',
  @szbtypeid varchar(50) = '',
  @szetypeid varchar(50) = '',
  @szktypeid varchar(50) = ''
AS
BEGIN
  SET NOCOUNT ON
  DECLARE @a varchar(66), @p varchar(66), @b varchar(66), @e varchar(66), @k varchar(66)
  SELECT @a = FullName FROM atype WHERE typeId = ISNULL(@szatypeid, '')
  SELECT @p = FullName FROM ptype WHERE typeId = ISNULL(@szptypeid, '')
  SELECT @b = FullName FROM btype WHERE typeId = ISNULL(@szbtypeid, '')
  SELECT @e = FullName FROM etype WHERE typeId = ISNULL(@szetypeid, '')
  SELECT @k = FullName FROM ktype WHERE typeId = ISNULL(@szktypeid, '')
  SELECT ISNULL(@a, '') AS afullname, ISNULL(@p, '') AS pfullname, ISNULL(@b, '') AS bfullname,
         ISNULL(@e, '') AS efullname, ISNULL(@k, '') AS kfullname
  IF (ISNULL(@szatypeid, '') <> '' AND @a IS NULL) OR (ISNULL(@szptypeid, '') <> '' AND @p IS NULL)
     OR (ISNULL(@szbtypeid, '') <> '' AND @b IS NULL) OR (ISNULL(@szetypeid, '') <> '' AND @e IS NULL)
     OR (ISNULL(@szktypeid, '') <> '' AND @k IS NULL)
    RETURN -1
  RETURN 0
END
GO

-- The account that a fixed system number stands for (atype.SysNo).
CREATE PROCEDURE p_cw_getatypeid
  @atypeidno int,
  @atypeid   varchar(50) = '' OUTPUT
AS
BEGIN
  SET NOCOUNT ON
  SET @atypeid = ''
  SELECT @atypeid = typeId FROM atype WHERE SysNo = @atypeidno AND deleted = 0
  SET @atypeid = ISNULL(@atypeid, '')
  RETURN 0
END
GO

-- Voucher numbers: NumberHead-yyyymmdd-nnnn, counted per voucher type and
-- date, never handed out twice (also not to callers that run at the same
-- time, and not when a voucher already carries the number).
--   @nWork 0: hand out the next number in @szNumber; returns 0.
--   @nWork 1: the caller brings @szNumberIn; when no voucher of the type
--             carries it, @szNumber := @szNumberIn and 0 is returned;
--             otherwise @szNumber := the next number and 1 is returned.
-- @szDate yyyy-mm-dd, today when empty or not a date. Returns -1 (and an
-- empty number) for an unknown voucher type.
CREATE PROCEDURE F_GetVchNumber
  @nWork      int,
  @nVchType   int,
  @szDate     varchar(20),
  @szNumberIn varchar(50),
  @szNumber   varchar(50) = '' OUTPUT
AS
BEGIN
  SET NOCOUNT ON
  DECLARE @head varchar(10), @date varchar(10), @no int, @ret int
  SET @szNumber = ''
  SET @ret = 0
  SELECT @head = NumberHead FROM vchtype WHERE vchtype = @nVchType
  IF @head IS NULL RETURN -1
  SET @date = LEFT(LTRIM(RTRIM(ISNULL(@szDate, ''))), 10)
  IF ISDATE(@date) = 0 SET @date = CONVERT(varchar(10), GETDATE(), 120)
  ELSE SET @date = CONVERT(varchar(10), CAST(@date AS datetime), 120)

  IF ISNULL(@nWork, 0) = 1 AND LTRIM(RTRIM(ISNULL(@szNumberIn, ''))) <> ''
  BEGIN
    IF NOT EXISTS (SELECT 1 FROM dlyndx WHERE Number = @szNumberIn AND VchType = @nVchType)
    BEGIN
      SET @szNumber = @szNumberIn
      RETURN 0
    END
    SET @ret = 1
  END

  BEGIN TRANSACTION
  -- The voucher type's row is the lock that puts concurrent callers of one
  -- type in line until the commit.
  UPDATE vchtype SET NumberHead = NumberHead WHERE vchtype = @nVchType
  UPDATE VchNumber SET LastNo = LastNo + 1 WHERE vchtype = @nVchType AND NumberDate = @date
  IF @@ROWCOUNT = 0
    INSERT INTO VchNumber (vchtype, NumberDate, LastNo) VALUES (@nVchType, @date, 1)
  SELECT @no = LastNo FROM VchNumber WHERE vchtype = @nVchType AND NumberDate = @date
  SET @szNumber = @head + '-' + REPLACE(@date, '-', '') + '-'
                + CASE WHEN @no < 10000 THEN RIGHT('000' + CAST(@no AS varchar(10)), 4)
                       ELSE CAST(@no AS varchar(10)) END
  -- Skip numbers that vouchers already carry (typed in by hand).
  WHILE EXISTS (SELECT 1 FROM dlyndx WHERE Number = @szNumber AND VchType = @nVchType)
  BEGIN
    SET @no = @no + 1
    SET @szNumber = @head + '-' + REPLACE(@date, '-', '') + '-'
                  + CASE WHEN @no < 10000 THEN RIGHT('000' + CAST(@no AS varchar(10)), 4)
                         ELSE CAST(@no AS varchar(10)) END
  END
  UPDATE VchNumber SET LastNo = @no WHERE vchtype = @nVchType AND NumberDate = @date
  COMMIT TRANSACTION
  RETURN @ret
END
GO

-- The column layout of a client form as one text:
-- "field=caption,width,visible;" for every column in order.
CREATE PROCEDURE P_GBL_GetColName
  @FormName varchar(100),
  @Value    varchar(8000) = '' OUTPUT
AS
BEGIN
  SET NOCOUNT ON
  SET @Value = ''
  SELECT @Value = @Value + FieldName + '=' + Caption + ',' + CAST(Width AS varchar(10)) + ','
                + CAST(Visible AS varchar(10)) + ';'
    FROM FormColumns
   WHERE FormName = @FormName
   ORDER BY ColIndex
  SET @Value = ISNULL(@Value, '')
  RETURN 0
END
GO

-- Runs the SQL text it is given; its results go to the caller.
CREATE PROCEDURE ExecSQL
  @szSQL nvarchar(max)
AS
BEGIN
  EXEC (@szSQL)
  RETURN 0
END
GO

-- Year-end close of @nYear (0: the year in system value CurrentYear, else
-- the calendar year). Refuses, with a message in @szMessage, a year that
-- is closed already or older than a closed one (-1), a year with draft
-- vouchers (-2) and a year with till bills not yet audited (-3).
-- Otherwise, in one transaction: the stock at this moment becomes the
-- opening stock of the next year (IniGoodsStocks), the partners' balances
-- their opening balances (btype.IniARTotal, IniAPTotal), the year is
-- recorded in YearClose, CurrentYear moves on to the next year and
-- LockDate to the year's last day, so that no voucher dated in a closed
-- year is audited any more. Returns 0.
CREATE PROCEDURE F_Year_Close
  @nYear        int = 0,
  @szOperatorID varchar(50) = '',
  @szMessage    varchar(255) = '' OUTPUT
AS
BEGIN
  SET NOCOUNT ON
  DECLARE @cur varchar(255), @year int, @y varchar(4), @err varchar(2000)
  SET @szMessage = ''
  IF ISNULL(@nYear, 0) = 0
  BEGIN
    SELECT @cur = SubValue FROM sysdata WHERE SubName = 'CurrentYear'
    IF ISNUMERIC(ISNULL(@cur, '')) = 1 AND LEN(@cur) = 4
      SET @year = CAST(@cur AS int)
    ELSE
      SET @year = YEAR(GETDATE())
  END
  ELSE SET @year = @nYear
  SET @y = CAST(@year AS varchar(4))

  IF EXISTS (SELECT 1 FROM YearClose WHERE CloseYear >= @year)
  BEGIN
    SET @szMessage = 'Year ' + @y + ' is closed already.'
    RETURN -1
  END
  IF EXISTS (SELECT 1 FROM dlyndx WHERE Draft = 1 AND LEFT(Date, 4) = @y)
  BEGIN
    SET @szMessage = 'Year ' + @y + ' still has draft vouchers.'
    RETURN -2
  END
  IF EXISTS (SELECT 1 FROM TillbaseSaleIndex
              WHERE AuditFlag = 0 AND ISNULL(Draft, 0) = 0 AND LEFT(SaleDate, 4) = @y)
  BEGIN
    SET @szMessage = 'Year ' + @y + ' still has till bills that are not audited.'
    RETURN -3
  END

  BEGIN TRY
    BEGIN TRANSACTION
    DELETE FROM IniGoodsStocks WHERE StockYear = @year + 1
    INSERT INTO IniGoodsStocks (StockYear, ktypeid, ptypeid, colorid, sizeid, qty, total)
    SELECT @year + 1, ktypeid, ptypeid, colorid, sizeid, qty, total
      FROM goodsstocks
     WHERE qty <> 0 OR total <> 0
    UPDATE btype SET IniARTotal = ARTotal, IniAPTotal = APTotal
    INSERT INTO YearClose (CloseYear, CloseDate, OperatorID)
    VALUES (@year, CONVERT(varchar(19), GETDATE(), 120), ISNULL(@szOperatorID, ''))
    UPDATE sysdata SET SubValue = CAST(@year + 1 AS varchar(4)) WHERE SubName = 'CurrentYear'
    IF @@ROWCOUNT = 0
      INSERT INTO sysdata (SubName, SubValue) VALUES ('CurrentYear', CAST(@year + 1 AS varchar(4)))
    UPDATE sysdata SET SubValue = @y + '-12-31' WHERE SubName = 'LockDate'
    IF @@ROWCOUNT = 0
      INSERT INTO sysdata (SubName, SubValue) VALUES ('LockDate', @y + '-12-31')
    COMMIT TRANSACTION
  END TRY
  BEGIN CATCH
    IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION
    SET @err = ERROR_MESSAGE()
    SET @szMessage = LEFT(@err, 255)
    RAISERROR(@err, 16, 1)
    RETURN -9
  END CATCH
  SET @szMessage = 'Year ' + @y + ' closed.'
  RETURN 0
END
GO
